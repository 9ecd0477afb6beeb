#pragma once

#include <condition_variable>
#include <mutex>

namespace quillmon::service {

// Closed once to tell the main thread to stop; waiting on a closed signal
// returns at once.
class ExitSignal {
 public:
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return closed_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
};

}  // namespace quillmon::service
