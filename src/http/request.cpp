#include "http/request.h"

namespace quillmon::http {

std::optional<std::string_view> IncomingRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (HeaderNameEqual(key, name)) return value;
  }
  return std::nullopt;
}

void Request::Fail(unsigned status) {
  writer.SetHeader("Content-Type", "text/html");
  writer.WriteHeader(status);
  if (error) writer.Write(error->Message());
}

}  // namespace quillmon::http
