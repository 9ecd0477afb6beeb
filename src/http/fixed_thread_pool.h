#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log_throttle.h"
#include "util/error.h"

namespace quillmon::http {

// A few threads for short CPU-bound work (password hashes, TLS handshakes)
// that must not run on the I/O thread, nor compete with scrapes for their
// workers. Tasks run in the order they came; threads start as work arrives,
// up to `threads`, and stay until the pool goes. The queue is not bounded
// here: callers admit work by their own limits.
class FixedThreadPool {
 public:
  using Task = std::move_only_function<void()>;

  // `what` names the work in messages ("password check").
  FixedThreadPool(std::size_t threads, std::string what);
  // Drops the tasks still waiting and waits for the running ones to end.
  ~FixedThreadPool();
  FixedThreadPool(const FixedThreadPool&) = delete;
  FixedThreadPool& operator=(const FixedThreadPool&) = delete;

  // Queues `task`. Fails, dropping `task` unrun, only when no thread runs
  // and none can be started (the errno, EAGAIN under a task limit). A task
  // must not throw.
  Result<void> Submit(Task task);

 private:
  void run();
  Error startFailed(int errnum) const;

  const std::size_t maxThreads_;
  const std::string what_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> queue_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
  log::LogThrottle failures_{std::chrono::seconds(1)};
  std::vector<std::jthread> threads_;  // last: they end before the rest goes
};

}  // namespace quillmon::http
