#include "http/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "http/allocator_policy.h"
#include "log/log_throttle.h"
#include "log/logger.h"

namespace quillmon::http {
namespace {

// One idle worker always stays, so steady scraping at any interval starts
// no thread; the others a burst started end after this long idle, so a burst
// leaves no threads behind while two servers scraping every 15 s or so keep
// reusing theirs.
constexpr std::chrono::seconds kSurplusWorkerLifetime{20};
// After overlapping tasks, the worker that stays hands the free pages back
// once more when the burst's other threads (workers and device readers, idle
// for as long) have ended: their caches and per-thread buffers are freed only
// as they end.
constexpr std::chrono::seconds kTrimAfterBurst = kSurplusWorkerLifetime + std::chrono::seconds(5);

log::LogThrottle& FailedTasks() {
  static log::LogThrottle& throttle = *new log::LogThrottle(std::chrono::seconds(1));
  return throttle;
}

}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable settled;  // a worker ended
  std::deque<Task> queue;           // handed to idle workers, at most one each
  // The idle workers' wake-ups, the most recently idle last. A queued task
  // wakes the last: the workers a burst added then stay idle for their whole
  // lifetime and end, even while steady overlapping scrapes go on; woken in
  // turn, each would get a task in time and keep its thread, its allocator
  // cache and the heap pages it touched for good.
  std::vector<std::condition_variable*> idleWakes;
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
  // When the worker that stays trims again after a burst.
  std::optional<std::chrono::steady_clock::time_point> trimAt;

  void runWorker(Task task);
  // Waits idle until a task is queued or the pool goes (true), or until this
  // worker is one too many (false). Called with lock held.
  bool awaitTask(std::unique_lock<std::mutex>& lock);
  // Wakes the worker that went idle last. Called with mu held.
  void wakeLatestIdle();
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
      trimAt = std::chrono::steady_clock::now() + kTrimAfterBurst;
      lock.unlock();
      ReleaseFreeMemory();
      lock.lock();
    }
    if (!awaitTask(lock) || queue.empty()) break;
    task = std::move(queue.front());
    queue.pop_front();
    ++running;
  }
  --threads;
  settled.notify_all();
}

bool WorkerPool::State::awaitTask(std::unique_lock<std::mutex>& lock) {
  const auto ready = [this] { return stopping || !queue.empty(); };
  std::condition_variable wake;  // a task was queued, or the pool is going
  ++idle;
  // Off the list: woken for a task, which another worker may have taken.
  const auto woken = [&] { return std::ranges::find(idleWakes, &wake) == idleWakes.end(); };
  const bool more = [&] {
    for (;;) {
      if (ready()) return true;
      if (woken()) idleWakes.push_back(&wake);
      if (idle > 1) {
        // Another worker waits too: this one ends unless work comes.
        if (wake.wait_for(lock, kSurplusWorkerLifetime, [&] { return ready() || woken(); }) ||
            idle == 1) {
          continue;
        }
        // The one that stays may have a trim to make.
        for (std::condition_variable* other : idleWakes) other->notify_one();
        return false;
      }
      if (!trimAt) {
        wake.wait(lock, [&] { return ready() || woken() || idle > 1 || trimAt; });
        continue;
      }
      if (wake.wait_until(lock, *trimAt, [&] { return ready() || woken() || idle > 1; })) continue;
      trimAt.reset();
      lock.unlock();
      ReleaseFreeMemory();
      lock.lock();
    }
  }();
  std::erase(idleWakes, &wake);
  --idle;
  return more;
}

void WorkerPool::State::wakeLatestIdle() {
  if (idleWakes.empty()) return;
  idleWakes.back()->notify_one();
  // Taken off the list at once, so a second task wakes the next worker.
  idleWakes.pop_back();
}

WorkerPool::WorkerPool(std::size_t maxTasks)
    : maxTasks_(maxTasks), state_(std::make_shared<State>()) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->tasks -= state_->queue.size();
  std::deque<Task> dropped = std::move(state_->queue);
  state_->queue.clear();
  for (std::condition_variable* wake : state_->idleWakes) wake->notify_one();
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
    state.wakeLatestIdle();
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
