#include "http/rate_limiter.h"

#include <condition_variable>
#include <mutex>

namespace quillmon::http {
namespace {

using Clock = std::chrono::steady_clock;

// `from` + `step`, held at the clock's end instead of overflowing.
Clock::time_point SaturatingAdd(Clock::time_point from, std::chrono::nanoseconds step) {
  if (step > Clock::time_point::max() - from) return Clock::time_point::max();
  return from + std::chrono::duration_cast<Clock::duration>(step);
}

}  // namespace

RateLimiter::RateLimiter(std::chrono::nanoseconds limit, std::int64_t size)
    : tokens_(size),
      limit_(limit),
      ticker_([this](std::stop_token stop) { startRefreshTokens(std::move(stop)); }) {}

Result<void> RateLimiter::Get() {
  if (tokens_.TryTake()) return Ok();
  return Fail(Error("rate limited"));
}

void RateLimiter::startRefreshTokens(std::stop_token stop) {
  // Only this thread waits here; the stop request is what wakes it early.
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  Clock::time_point tick = SaturatingAdd(Clock::now(), limit_);
  while (!wake.wait_until(lock, stop, tick, [&stop] { return stop.stop_requested(); })) {
    tokens_.Add();
    const Clock::time_point now = Clock::now();
    tick = SaturatingAdd(tick, limit_);
    if (tick <= now) tick = SaturatingAdd(now, limit_);
  }
}

Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    std::int64_t size) {
  if (size <= 0) return Fail(Error("limit must be greater than zero"));
  if (interval <= std::chrono::nanoseconds::zero()) return Fail(Error("invalid limit"));
  return std::shared_ptr<RateLimiter>(new RateLimiter(interval, size));
}

}  // namespace quillmon::http
