/*
 * Submit starts a thread only when none is idle and the limit allows, then queues the task for the
 * loop in run. One mutex guards the queue, idle count and stop flag, and is free while a task
 * runs.
 */
#include "http/fixed_thread_pool.h"

#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "log/logger.h"

namespace quillmon::http {

FixedThreadPool::FixedThreadPool(std::size_t threads, std::string what)
    : maxThreads_(threads), what_(std::move(what)) {}

FixedThreadPool::~FixedThreadPool() {
  // Declared outside the locked block, so the dropped tasks are destroyed without the lock, after
  // the joins.
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

Result<void> FixedThreadPool::Submit(Task task) {
  std::unique_lock lock(mu_);
  if (idle_ == 0 && threads_.size() < maxThreads_) {
    try {
      // The new thread blocks on the mutex until Submit unlocks it, by which time the task is
      // queued.
      threads_.emplace_back([this] { run(); });
    } catch (const std::system_error& e) {
      // With a thread already running, a failed start is no error: the task waits for that thread.
      if (threads_.empty()) return Fail(startFailed(e.code().value()));
    } catch (const std::bad_alloc&) {
      if (threads_.empty()) return Fail(startFailed(ENOMEM));
    }
  }
  queue_.push_back(std::move(task));
  lock.unlock();
  wake_.notify_one();
  return Ok();
}

Error FixedThreadPool::startFailed(int errnum) const {
  return Error::System(errnum).Wrap("cannot start a " + what_ + " thread");
}

void FixedThreadPool::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (stopping_) return;
    Task task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      // Tasks answer their own failures; this only keeps the process alive.
      failures_.Write(log::Level::Error, {},
                      fmt::format("A {} task failed with an exception", what_));
    }
    task = nullptr;  // what the work held goes before the lock is taken
    lock.lock();
  }
}

}  // namespace quillmon::http
