/*
 * Builds the quoted string in one pass, decoding a code point at a time and appending either its
 * escape or its original UTF-8 bytes.
 */
#include "util/json_string.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace quillmon {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text, codePoint);
    if (length == 0) {
      out += "\\ufffd";
      text.remove_prefix(1);
      continue;
    }
    switch (codePoint) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
      case 0x2028:
      case 0x2029:
        out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(codePoint));
        break;
      default:
        if (codePoint < 0x20) {
          out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(codePoint));
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace quillmon
