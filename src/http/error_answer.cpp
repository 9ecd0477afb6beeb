/*
 * Writes short fixed answers through a ResponseWriter, with headers set before the status and the
 * status before the body.
 */
#include "http/error_answer.h"

namespace quillmon::http {

void WriteError(ResponseWriter& writer, std::string_view text, unsigned status) {
  // A length the handler set earlier described the body it meant to send, and this text replaces
  // that body.
  writer.DeleteHeader("Content-Length");
  writer.SetHeader("Content-Type", "text/plain; charset=utf-8");
  writer.SetHeader("X-Content-Type-Options", "nosniff");
  writer.WriteHeader(status);
  writer.Write(text);
  writer.Write("\n");
}

void NotFound(ResponseWriter& writer) {
  WriteError(writer, "404 page not found", 404);
}

void WriteRefusal(ResponseWriter& writer, std::string_view text, unsigned status) {
  writer.SetHeader("Content-Type", "text/plain; charset=utf-8");
  writer.WriteHeader(status);
  writer.Write(text);
}

void WriteRateLimited(ResponseWriter& writer) {
  writer.SetHeader("Content-Type", "text/html");
  writer.WriteHeader(429);
  writer.Write("rate limited");
}

}  // namespace quillmon::http
