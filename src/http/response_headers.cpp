/*
 * Builds a step that sets the same headers on every answer; copies of the handler share one
 * immutable list.
 */
#include "http/response_headers.h"

#include <memory>

namespace quillmon::http {

HandlerFunc ResponseHeadersStep(std::vector<std::pair<std::string, std::string>> headers) {
  auto fixed = std::make_shared<const decltype(headers)>(std::move(headers));
  return [fixed](Request& request) {
    for (const auto& [name, value] : *fixed) request.writer.SetHeader(name, value);
  };
}

}  // namespace quillmon::http
