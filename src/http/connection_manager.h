#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

namespace quillmon::http {

class Connection;

// Owns every live connection, so that a graceful stop can close the idle
// ones and learn when the busy ones have finished. Used on the I/O thread only.
class ConnectionManager {
 public:
  void Start(std::shared_ptr<Connection> connection);
  // Forgets a connection that has closed.
  void Remove(const Connection* connection);

  // From now on no connection is kept alive after its current answer; idle
  // ones are closed at once. `onDrained` runs when the last one has gone.
  void Drain(std::function<void()> onDrained);
  bool Draining() const { return draining_; }

  std::size_t Size() const { return connections_.size(); }

 private:
  void notifyIfDrained();

  std::unordered_map<const Connection*, std::shared_ptr<Connection>> connections_;
  bool draining_ = false;
  std::function<void()> onDrained_;
};

}  // namespace quillmon::http
