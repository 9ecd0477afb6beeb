/*
 * Looks up a header by scanning in order; an absent name gives nullopt, unlike an empty value.
 */
#include "http/request.h"

namespace quillmon::http {

std::optional<std::string_view> Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (HeaderNameEqual(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace quillmon::http
