#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/response_writer.h"
#include "util/error.h"

namespace quillmon::http {

// The incoming HTTP request, as parsed. `path` is the decoded path of the
// request target, `rawQuery` the text after "?" (without it).
struct IncomingRequest {
  std::string method;
  std::string target;
  std::string path;
  std::string rawQuery;
  HeaderList headers;
  std::string body;

  // The first value of a header, matched without regard to case.
  std::optional<std::string_view> Header(std::string_view name) const;
};

struct Request;

// A middleware step. A step that refuses the request answers it itself
// (through Fail) and sets the Request's error; the request is then not routed.
using HandlerFunc = std::function<void(Request&)>;

// One request on its way through the middleware list and the router.
struct Request {
  IncomingRequest request;
  ResponseWriter writer;
  std::optional<Error> error;
  const std::vector<HandlerFunc>* handlers = nullptr;
  // Set by a step that can only decide with work too slow for the I/O
  // thread (a password hash): the request entry runs that step again, and
  // the rest of the request, on a worker, with `onWorker` set.
  bool needsWorker = false;
  bool onWorker = false;
  std::size_t resumeStep = 0;  // the step that asked for a worker

  // Answers with `status`, Content-Type "text/html" and the error's text as
  // the body, without a line break.
  void Fail(unsigned status);
};

}  // namespace quillmon::http
