/*
 * Turns raw bytes into Go string literals by walking the text one code point at a time. DecodeUtf8
 * gives the length of the next one, GoQuote picks an escape or a verbatim copy, and that many
 * bytes are dropped before the next turn. GoQuoteList joins the quoted elements with commas. No
 * state outlives a call.
 */
#include "util/go_quote.h"

#include <fmt/format.h>

#include "util/utf8.h"

namespace quillmon {
namespace {

// Code points at or above U+0080 that Go does not print as themselves: the C1
// controls, the soft hyphen and the invisible format and separator characters.
bool IsNonPrinting(char32_t c) {
  // The last test catches the two code points that end each plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || (c >= 0x2000 && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) ||
         (c & 0xFFFE) == 0xFFFE;
}

}  // namespace

std::string GoQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    char32_t c;
    const std::size_t length = DecodeUtf8(text, c);
    // `c` is unset here, so the switch must be skipped. Only one byte is consumed: E2 28 becomes
    // \xe2 and then a plain "(".
    if (length == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\x{:02x}", static_cast<unsigned>(c));
        } else if (c >= 0x80 && IsNonPrinting(c)) {
          out += c < 0x10000 ? fmt::format("\\u{:04x}", static_cast<unsigned>(c))
                             : fmt::format("\\U{:08x}", static_cast<unsigned>(c));
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

std::string GoQuoteList(const std::vector<std::string_view>& texts) {
  std::string out = "[]string{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += GoQuote(texts[i]);
  }
  out += '}';
  return out;
}

}  // namespace quillmon
