/*
 * Encodes the health body once, when the handler is made, and lets every request share that one
 * constant string.
 */
#include "http/healthz.h"

#include <fmt/format.h>

#include <memory>

#include "http/json.h"
#include "http/response_writer.h"

namespace quillmon::http {

std::string EncodeHealthz(const healthzResponse& response) {
  // Doubled braces are fmt's escape for literal ones. The placeholders have no quotes around them,
  // so JsonString must supply them.
  return fmt::format("{{\"status\":{},\"message\":{}}}\n", JsonString(response.Status),
                     JsonString(response.Message));
}

HandlerFunc HealthzHandler(std::string name) {
  const auto body = std::make_shared<const std::string>(
      EncodeHealthz({.Status = "ok", .Message = fmt::format("{} is running normally.", name)}));
  return [body](Request& request) {
    request.writer.SetHeader("Content-Type", "application/json");
    request.writer.WriteHeader(200);
    request.writer.WriteShared(body);
    // Method and path are captured by value, so the callback does not need the request to outlive
    // it.
    request.writer.OnWriteFailure(
        [method = request.request.method, path = request.request.path](const Error& error) {
          LogWriteFailure({{"method", method}, {"path", path}, {"error", error}},
                          "Failed to write healthz response to client");
        });
  };
}

}  // namespace quillmon::http
