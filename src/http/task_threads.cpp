#include "http/task_threads.h"

#include <malloc.h>

#include <algorithm>

namespace quillmon::http {
namespace {

// Tasks running on every connection's threads. A scrape allocates on the
// arena of the thread that runs it; when overlapping scrapes ran on several
// arenas, their freed pages would stay with the process for good. So the last
// task to end while no other runs hands every arena's free pages back.
std::atomic<int> runningTasks{0};

void TaskEnded() {
  if (runningTasks.fetch_sub(1, std::memory_order_acq_rel) == 1) malloc_trim(0);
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
  runningTasks.fetch_add(1, std::memory_order_acq_rel);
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
