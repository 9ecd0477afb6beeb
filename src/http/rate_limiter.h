#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <thread>

#include "http/token_bucket.h"
#include "util/error.h"

namespace quillmon::http {

// Limits the rate of requests: a burst of up to the bucket size, then one
// request per interval. A refill thread adds one token every interval while
// there is room; ticks missed while it was held up are not made up later.
// The thread is stopped and joined when the limiter is destroyed.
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

  void startRefreshTokens(std::stop_token stop);

  TokenBucket tokens_;
  const std::chrono::nanoseconds limit_;
  // Last, so that it stops before the bucket it fills goes away.
  std::jthread ticker_;
};

// A running limiter with a full bucket of `size` tokens and one more every
// `interval`. The size is checked first: "limit must be greater than zero",
// then the interval: "invalid limit".
Result<std::shared_ptr<RateLimiter>> NewRateLimiter(std::chrono::nanoseconds interval,
                                                    std::int64_t size);

}  // namespace quillmon::http
