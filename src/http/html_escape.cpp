/*
 * Escapes text for HTML in one pass over the bytes, so an ampersand it has just written is not
 * escaped a second time.
 */
#include "http/html_escape.h"

#include "util/utf8.h"

namespace quillmon::http {

std::string HtmlEscape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&#34;";
        break;
      default:
        escaped.push_back(c);
    }
  }
  return escaped;
}

std::string HtmlText(std::string_view text) {
  // Text that is already valid skips the repaired copy; otherwise the repair comes before the
  // escaping.
  if (IsValidUtf8(text)) return HtmlEscape(text);
  return HtmlEscape(ToValidUtf8(text));
}

}  // namespace quillmon::http
