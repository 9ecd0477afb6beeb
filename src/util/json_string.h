#pragma once

#include <string>
#include <string_view>

namespace quillmon {

// `text` as a JSON string in double quotes. Besides the quote, the backslash
// and control characters, "<", ">" and "&" are written as \u003c, \u003e and
// \u0026 and U+2028/U+2029 as escapes, so the text is safe inside HTML; bytes
// that are not valid UTF-8 become \ufffd.
std::string JsonString(std::string_view text);

}  // namespace quillmon
