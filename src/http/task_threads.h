#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace quillmon::http {

// Runs each piece of blocking work (a scrape) on a thread of its own, so a
// collector stuck in a slow driver never holds up another request. Spawn is
// called from one thread only (the I/O thread); finished threads are joined
// at the next Spawn. When the last of overlapping tasks ends, the allocator
// gives its free pages back to the kernel.
class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  // Joins every thread whose work has returned. Work that is still running
  // (a read the kernel never answers) cannot be interrupted: its thread is
  // left to end with the process, and must reach only what it owns.
  ~TaskThreads();

  void Spawn(std::move_only_function<void()> work);

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void joinFinished();

  std::vector<Worker> workers_;
};

}  // namespace quillmon::http
