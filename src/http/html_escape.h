#pragma once

#include <string>
#include <string_view>

namespace quillmon::http {

// Escapes the five characters that are special in HTML text and attribute
// values: & ' < > ".
std::string HtmlEscape(std::string_view text);

// Text from the kernel or a request, fit to stand in an HTML page: each run
// of bytes that is not valid UTF-8 becomes U+FFFD, then the special
// characters are escaped.
std::string HtmlText(std::string_view text);

}  // namespace quillmon::http
