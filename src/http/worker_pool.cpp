#include "http/worker_pool.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "http/allocator_policy.h"
#include "log/log_throttle.h"
#include "log/logger.h"

namespace quillmon::http {
namespace {

// An idle worker ends after this long, so a burst leaves no threads behind;
// regular scrapes (every 15 s or so) keep reusing the same one.
constexpr std::chrono::seconds kIdleWorkerLifetime{60};

log::LogThrottle& FailedTasks() {
  static log::LogThrottle& throttle = *new log::LogThrottle(std::chrono::seconds(1));
  return throttle;
}

}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable wake;     // a task was queued, or the pool is going
  std::condition_variable settled;  // a worker ended
  std::deque<Task> queue;           // handed to idle workers, at most one each
  std::size_t tasks = 0;            // accepted and not yet finished
  std::size_t idle = 0;
  std::size_t threads = 0;
  std::size_t running = 0;  // threads inside a task
  bool stopping = false;
  // Overlapping tasks spread their allocations over the allocator's arenas,
  // whose freed pages would then stay with the process for good; so the last
  // of them to end hands every arena's free pages back. Tasks that never
  // overlap reuse the same few pages and skip that work.
  bool overlapped = false;

  void runWorker(Task task);
};

void WorkerPool::State::runWorker(Task task) {
  // TrySubmit counted this thread as running its first task already.
  std::unique_lock lock(mu);
  for (;;) {
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks answer their own failures; this only keeps the process alive.
      FailedTasks().Write(log::Level::Error, {}, "A scrape worker's task failed with an exception");
    }
    task = nullptr;  // what the work held goes before the next one starts
    lock.lock();
    --running;
    const bool trim = --tasks == 0 && std::exchange(overlapped, false);
    if (trim) {
      lock.unlock();
      ReleaseFreeMemory();
      lock.lock();
    }
    ++idle;
    wake.wait_for(lock, kIdleWorkerLifetime, [this] { return stopping || !queue.empty(); });
    --idle;
    if (queue.empty()) break;
    task = std::move(queue.front());
    queue.pop_front();
    ++running;
  }
  --threads;
  settled.notify_all();
}

WorkerPool::WorkerPool(std::size_t maxTasks)
    : maxTasks_(maxTasks), state_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->tasks -= state_->queue.size();
  std::deque<Task> dropped = std::move(state_->queue);
  state_->queue.clear();
  state_->wake.notify_all();
  // Idle workers end at once; those inside a task are left to it.
  state_->settled.wait(lock, [this] { return state_->threads == state_->running; });
  lock.unlock();
}

Result<void> WorkerPool::TrySubmit(Task& work) {
  State& state = *state_;
  std::unique_lock lock(state.mu);
  if (maxTasks_ != 0 && state.tasks >= maxTasks_) {
    return Fail(Error(
        fmt::format("{} scrapes in progress, the most --web.max-requests allows", state.tasks)));
  }
  if (state.tasks > 0) state.overlapped = true;
  if (state.queue.size() < state.idle) {
    state.queue.push_back(std::move(work));
    ++state.tasks;
    state.wake.notify_one();
    return Ok();
  }
  ++state.tasks;
  ++state.threads;
  ++state.running;
  lock.unlock();
  // The work goes back to the caller, who answers for it, when no thread
  // can be started.
  std::shared_ptr<Task> first;
  const auto failed = [&](int errnum) -> Result<void> {
    if (first) work = std::move(*first);
    lock.lock();
    --state.tasks;
    --state.threads;
    --state.running;
    return Fail(Error::System(errnum).Wrap("cannot start a scrape worker"));
  };
  try {
    first = std::make_shared<Task>(std::move(work));
    std::thread([state = state_, first] { state->runWorker(std::move(*first)); }).detach();
  } catch (const std::system_error& e) {
    return failed(e.code().value());
  } catch (const std::bad_alloc&) {
    return failed(ENOMEM);
  }
  return Ok();
}

std::size_t WorkerPool::InProgress() const {
  std::lock_guard lock(state_->mu);
  return state_->tasks;
}

}  // namespace quillmon::http
