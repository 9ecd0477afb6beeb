#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

#include "http/request.h"
#include "util/error.h"

namespace quillmon::http {

// A bucket of up to `capacity` tokens that starts full. Taking and adding are
// single atomic steps that never wait, so any number of threads may take
// while one adds; no two takers ever get the same token.
class TokenBucket {
 public:
  explicit TokenBucket(std::int64_t capacity);

  // Takes one token; false when the bucket is empty.
  bool TryTake();
  // Puts one token back; dropped when the bucket is full.
  void Add();

 private:
  const std::int64_t capacity_;
  std::atomic<std::int64_t> tokens_;
};

// Limits the rate of requests: a burst of up to the bucket size, then one
// request per interval. One token is due every interval from the limiter's
// start while there is room; the tokens due are added when a request takes
// one, so an idle limiter does no work whatever its interval.
class RateLimiter {
 public:
  ~RateLimiter() = default;
  RateLimiter(const RateLimiter&) = delete;
  RateLimiter& operator=(const RateLimiter&) = delete;

  // Takes one token without waiting; the error "rate limited" when none is left.
  Result<void> Get();

 private:
  friend Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds,
                                                             std::int64_t);
  RateLimiter(std::chrono::nanoseconds limit, std::int64_t size);

  // Adds the tokens that fell due since the last call.
  void refill();

  TokenBucket tokens_;
  const std::int64_t size_;
  const std::chrono::nanoseconds limit_;
  std::mutex mu_;  // guards nextTick_
  std::chrono::steady_clock::time_point nextTick_;
};

// A running limiter with a full bucket of `size` tokens and one more every
// `interval`. The size is checked first: "limit must be greater than zero",
// then the interval: "invalid limit".
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    std::int64_t size);

// The middleware step that applies `limiter` to every request, whatever its
// route: a request that gets no token is answered 429 with the text "rate
// limited" and is not routed. The step keeps the limiter alive.
HandlerFunc RateLimitStep(std::shared_ptr<RateLimiter> limiter);

}  // namespace quillmon::http
