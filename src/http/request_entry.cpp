/*
 * Runs the middleware steps in order and then the router, and hands the rest of a request to a
 * worker when a step asks for one.
 */
#include "http/request_entry.h"

namespace quillmon::http {

RequestEntry::RequestEntry(std::vector<HandlerFunc> handlers, Router router)
    : handlers_(std::move(handlers)),
      router_(std::move(router)),
      resume_([this](Request& request) { resume(request); }) {}

const HandlerFunc* RequestEntry::ServeHTTP(Request& request) const {
  request.handlers = &handlers_;
  for (std::size_t i = 0; i < handlers_.size(); ++i) {
    handlers_[i](request);
    if (request.error) return nullptr;
    if (request.needsWorker) {
      // If step 1 of three asks, the worker runs steps 1 and 2 and then the route; step 0 is not
      // repeated.
      request.resumeStep = i;
      return &resume_;
    }
  }
  return router_.Route(request);
}

void RequestEntry::resume(Request& request) const {
  request.needsWorker = false;
  request.onWorker = true;
  for (std::size_t i = request.resumeStep; i < handlers_.size(); ++i) {
    handlers_[i](request);
    if (request.error) return;
  }
  // Already on a worker, so a blocking handler can run right here.
  if (const HandlerFunc* blocking = router_.Route(request)) (*blocking)(request);
}

}  // namespace quillmon::http
