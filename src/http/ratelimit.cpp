/*
 * Builds a step that takes one token per request and, without one, records the error and fails
 * with 429.
 */
#include "http/ratelimit.h"

namespace quillmon::http {

HandlerFunc Ratelimit(std::shared_ptr<RateLimiter> limiter) {
  return [limiter = std::move(limiter)](Request& request) {
    if (auto taken = limiter->Get(); !taken) {
      request.error = taken.error();
      request.Fail(429);
    }
  };
}

}  // namespace quillmon::http
