#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "util/error.h"

namespace quillmon::http {

// Runs blocking work (scrapes) on a bounded set of worker threads, so that a
// collector stuck in a slow driver never holds up another request and a pile
// of stuck scrapes cannot take every thread or all memory. Each accepted task
// gets a worker at once: an idle one, or a new thread. One idle worker always
// stays, so steady scraping starts no thread; the others end after 20 s
// idle. When the last of overlapping tasks ends, the allocator gives its free
// pages back to the kernel, and once more 25 s later, when the threads of the
// burst have ended and freed what they held.
//
// Work that is still running when the pool goes (a read the kernel never
// answers) cannot be interrupted: its thread is left to end with the process,
// and must reach only what it owns.
class WorkerPool {
 public:
  using Task = std::move_only_function<void()>;

  // `maxTasks` caps the tasks accepted and not yet finished; 0: no cap.
  explicit WorkerPool(std::size_t maxTasks);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Hands `work` to a worker. Fails without running it when `maxTasks` tasks
  // are in progress, or when no worker is idle and no thread can be started
  // (the error then carries the errno, EAGAIN under a task limit).
  // A task must not throw.
  Result<void> TrySubmit(Task& work);

  // Tasks accepted and not yet finished.
  std::size_t InProgress() const;

 private:
  struct State;
  const std::size_t maxTasks_;
  std::shared_ptr<State> state_;
};

}  // namespace quillmon::http
