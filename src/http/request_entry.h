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

  // Answers the request, or returns the blocking route handler that must
  // still run for it (nullptr once the request is answered). A step that sets
  // the request's error has answered it, and the request is not routed.
  const HandlerFunc* ServeHTTP(Request& request) const;

 private:
  std::vector<HandlerFunc> handlers_;
  Router router_;
};

}  // namespace quillmon::http
