/*
 * Holds a shared pointer to each started connection until Remove, and once draining has begun
 * calls the stored callback a single time when the map is empty.
 */
#include "http/connection_manager.h"

#include <vector>

#include "http/connection.h"

namespace quillmon::http {

void ConnectionManager::Start(std::shared_ptr<Connection> connection) {
  Connection* raw = connection.get();
  connections_.emplace(raw, connection);
  raw->Start();
}

void ConnectionManager::Remove(const Connection* connection) {
  connections_.erase(connection);
  notifyIfDrained();
}

void ConnectionManager::Drain(std::function<void()> onDrained) {
  draining_ = true;
  onDrained_ = std::move(onDrained);
  // Closing works from a copy: it keeps each connection alive and the iteration valid if Close
  // leads to Remove.
  std::vector<std::shared_ptr<Connection>> idle;
  for (const auto& [raw, connection] : connections_) {
    if (connection->Idle()) idle.push_back(connection);
  }
  for (const auto& connection : idle) connection->Close();
  notifyIfDrained();
}

void ConnectionManager::notifyIfDrained() {
  if (draining_ && connections_.empty() && onDrained_) std::exchange(onDrained_, nullptr)();
}

}  // namespace quillmon::http
