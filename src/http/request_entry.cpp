#include "http/request_entry.h"

namespace quillmon::http {

RequestEntry::RequestEntry(std::vector<HandlerFunc> handlers, Router router)
    : handlers_(std::move(handlers)), router_(std::move(router)) {}

const HandlerFunc* RequestEntry::ServeHTTP(Request& request) const {
  request.handlers = &handlers_;
  for (const auto& step : handlers_) {
    step(request);
    if (request.error) return nullptr;
  }
  return router_.Route(request);
}

}  // namespace quillmon::http
