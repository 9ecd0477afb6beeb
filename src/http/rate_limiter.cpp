/*
 * Limits requests with a token bucket that is refilled on demand, with no timer or thread. Get
 * first adds the tokens that have fallen due, under the mutex, and then takes one with an atomic
 * step outside it.
 */
#include "http/rate_limiter.h"

#include <algorithm>

#include "http/error_answer.h"

namespace quillmon::http {
namespace {

using Clock = std::chrono::steady_clock;

// `from` + `step`, held at the clock's end instead of overflowing.
Clock::time_point SaturatingAdd(Clock::time_point from, std::chrono::nanoseconds step) {
  // Compared by subtraction, because computing the sum first could already overflow.
  if (step > Clock::time_point::max() - from) return Clock::time_point::max();
  return from + std::chrono::duration_cast<Clock::duration>(step);
}

}  // namespace

TokenBucket::TokenBucket(std::int64_t capacity) : capacity_(capacity), tokens_(capacity) {}

bool TokenBucket::TryTake() {
  std::int64_t available = tokens_.load(std::memory_order_relaxed);
  while (available > 0) {
    // A failed exchange reloads `available`, so the loop checks again that a token is left and the
    // count never drops below zero. Relaxed order is enough, as the count guards no other data.
    if (tokens_.compare_exchange_weak(available, available - 1, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

void TokenBucket::Add() {
  std::int64_t available = tokens_.load(std::memory_order_relaxed);
  while (available < capacity_) {
    if (tokens_.compare_exchange_weak(available, available + 1, std::memory_order_relaxed)) {
      return;
    }
  }
}

RateLimiter::RateLimiter(std::chrono::nanoseconds limit, std::int64_t size)
    : tokens_(size), size_(size), limit_(limit), nextTick_(SaturatingAdd(Clock::now(), limit)) {}

Result<void> RateLimiter::Get() {
  refill();
  if (tokens_.TryTake()) return Ok();
  return Fail(Error("rate limited"));
}

void RateLimiter::refill() {
  std::lock_guard lock(mu_);
  const Clock::time_point now = Clock::now();
  if (now < nextTick_) return;
  const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(now - nextTick_);
  // With a 100 ms interval, a tick due at 100 and a call at 350, `late` is 250 and 1 + 2 = 3
  // tokens are due. The division relies on NewRateLimiter refusing intervals of zero or less.
  const std::int64_t due = 1 + late / limit_;
  // A full bucket drops the rest: at most `size_` tokens are worth adding.
  for (std::int64_t i = 0; i < std::min(due, size_); ++i) tokens_.Add();
  // Stays on the original grid: in the example above, 350 - 50 + 100 = 400, so the 50 ms already
  // elapsed still count.
  nextTick_ = SaturatingAdd(now - (late % limit_), limit_);
}

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    std::int64_t size) {
  if (size <= 0) return Fail(Error("limit must be greater than zero"));
  if (interval <= std::chrono::nanoseconds::zero()) return Fail(Error("invalid limit"));
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<RateLimiter>(new RateLimiter(interval, size));
}

HandlerFunc RateLimitStep(std::shared_ptr<RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Request& request) {
    if (auto taken = limiter->Get(); !taken) {
      request.error = taken.error();
      WriteRateLimited(request.writer);
    }
  };
}

}  // namespace quillmon::http
