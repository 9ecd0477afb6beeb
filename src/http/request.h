#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/response_writer.h"
#include "util/error.h"

namespace quillmon::http {

struct Request;

// A middleware step or a route's handler.
using HandlerFunc = std::function<void(Request&)>;

// One request on its way through the middleware steps and the routes, and
// the answer it collects.
struct Request {
  std::string method;
  // The decoded path of the request target, and the text after "?"
  // (without it).
  std::string path;
  std::string rawQuery;
  HeaderList headers;

  ResponseWriter writer;

  // Set by a step that refuses the request; that step has answered it, and
  // the request is not routed.
  std::optional<Error> error;

  // Set by a step that can only decide with work too slow for the I/O
  // thread (a password hash): the router runs that step again, and the rest
  // of the request, on a worker, with `onWorker` set.
  bool needsWorker = false;
  bool onWorker = false;
  std::size_t resumeStep = 0;  // where the work on a worker begins

  // The first value of a header, matched without regard to case.
  std::optional<std::string_view> Header(std::string_view name) const;
};

}  // namespace quillmon::http
