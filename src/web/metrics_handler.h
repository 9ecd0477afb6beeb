#pragma once

#include "http/request.h"
#include "metrics/registry.h"

namespace quillmon::web {

// The metrics page: one scrape of `registry` in the format and compression
// that the request's Accept and Accept-Encoding headers choose. It reads the
// hardware, so it is routed as a blocking handler. `registry` must outlive
// the handler. With `continueOnError` a scrape with failed checks serves the
// samples that passed instead of the 500 answer.
http::HandlerFunc MetricsHandler(const metrics::Registry& registry, bool continueOnError = false);

}  // namespace quillmon::web
