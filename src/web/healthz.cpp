/*
 * Formats the health body once, when the handler is made. The requests it answers then share those
 * bytes, so answering costs no JSON encoding.
 */
#include "web/healthz.h"

#include <fmt/format.h>

#include <memory>

#include "http/response_writer.h"
#include "util/json_string.h"

namespace quillmon::web {

std::string EncodeHealthz(const HealthzResponse& response) {
  // The placeholders stand without quotes because JsonString supplies them.
  return fmt::format("{{\"status\":{},\"message\":{}}}\n", JsonString(response.status),
                     JsonString(response.message));
}

http::HandlerFunc HealthzHandler(std::string name) {
  const auto body = std::make_shared<const std::string>(
      EncodeHealthz({.status = "ok", .message = fmt::format("{} is running normally.", name)}));
  return [body](http::Request& request) {
    request.writer.SetHeader("Content-Type", "application/json");
    request.writer.WriteHeader(200);
    request.writer.WriteShared(body);
    // The callback captures a method and path of its own, so it does not refer back to the request
    // object.
    request.writer.OnWriteFailure(
        [method = request.method, path = request.path](const Error& error) {
          http::LogWriteFailure({{"method", method}, {"path", path}, {"error", error}},
                                "Failed to write healthz response to client");
        });
  };
}

}  // namespace quillmon::web
