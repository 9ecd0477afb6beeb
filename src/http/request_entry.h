#pragma once

#include <vector>

#include "http/request.h"
#include "http/router.h"

namespace quillmon::http {

// Where every request enters, whatever its path and method: the middleware
// steps in list order, then the router.
class RequestEntry {
 public:
  RequestEntry(std::vector<HandlerFunc> handlers, Router router);
  // `resume_` refers to this object.
  RequestEntry(const RequestEntry&) = delete;
  RequestEntry& operator=(const RequestEntry&) = delete;

  // Answers the request, or returns the blocking handler that must still run
  // for it (nullptr once the request is answered). A step that sets the
  // request's error has answered it, and the request is not routed. A step
  // that asks for a worker makes the returned handler the rest of the
  // request: that step again, the later steps, the route.
  const HandlerFunc* ServeHTTP(Request& request) const;

 private:
  // The request from the step that asked for a worker on, on the worker.
  void resume(Request& request) const;

  std::vector<HandlerFunc> handlers_;
  Router router_;
  HandlerFunc resume_;
};

}  // namespace quillmon::http
