#include "http/task_threads.h"

#include <algorithm>

namespace quillmon::http {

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
  std::thread thread([work = std::move(work), done]() mutable {
    work();
    work = nullptr;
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
