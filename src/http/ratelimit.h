#pragma once

#include <memory>

#include "http/rate_limiter.h"
#include "http/request.h"

namespace quillmon::http {

// The middleware step that applies `limiter` to every request, whatever its
// route: a request that gets no token is answered 429 with the text "rate
// limited" and is not routed. The step keeps the limiter alive.
HandlerFunc Ratelimit(std::shared_ptr<RateLimiter> limiter);

}  // namespace quillmon::http
