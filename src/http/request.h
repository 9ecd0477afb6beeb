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

  // The address of the client, for limits per client.
  std::string peer;

  // What completes a deferred step on the I/O thread: its answer, when it
  // refuses the request.
  using Completion = std::function<void(Request&)>;
  using Done = std::move_only_function<void(Completion)>;
  // Set by a step that can only decide with work too slow for the I/O
  // thread (a password hash), which it runs on a pool of its own. The router
  // stops there; the connection calls `deferred` with `done`, which the work
  // calls once, from its own thread, when it has decided. The router then
  // applies the completion and goes on with the next step (Router::Resume).
  std::move_only_function<void(Done done)> deferred;

  // The first value of a header, matched without regard to case.
  std::optional<std::string_view> Header(std::string_view name) const;
};

}  // namespace quillmon::http
