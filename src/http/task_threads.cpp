#include "http/task_threads.h"

#include <malloc.h>

#include <algorithm>

namespace quillmon::http {
namespace {

// Tasks running on every connection's threads. A scrape allocates on the
// arena of the thread that runs it; after overlapping scrapes spread over the
// arenas, their freed pages would stay with the process for good. So when
// tasks overlapped, the last one to end hands every arena's free pages back.
// Tasks that never overlap reuse the same few pages and skip that work.
std::atomic<int> runningTasks{0};
std::atomic<bool> tasksOverlapped{false};

void TaskStarted() {
  if (runningTasks.fetch_add(1, std::memory_order_acq_rel) > 0) {
    tasksOverlapped.store(true, std::memory_order_release);
  }
}

void TaskEnded() {
  if (runningTasks.fetch_sub(1, std::memory_order_acq_rel) == 1 &&
      tasksOverlapped.exchange(false, std::memory_order_acq_rel)) {
    malloc_trim(0);
  }
}

}  // namespace

TaskThreads::~TaskThreads() {
  for (auto& worker : workers_) {
    if (worker.done->load(std::memory_order_acquire)) {
      worker.thread.join();
    } else {
      worker.thread.detach();
    }
  }
}

void TaskThreads::Spawn(std::move_only_function<void()> work) {
  joinFinished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  TaskStarted();
  std::thread thread([work = std::move(work), done]() mutable {
    work();
    work = nullptr;
    TaskEnded();
    done->store(true, std::memory_order_release);
  });
  workers_.push_back({std::move(thread), std::move(done)});
}

void TaskThreads::joinFinished() {
  std::erase_if(workers_, [](Worker& worker) {
    if (!worker.done->load(std::memory_order_acquire)) return false;
    worker.thread.join();
    return true;
  });
}

}  // namespace quillmon::http
