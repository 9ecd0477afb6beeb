#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmon {

// Decodes one code point at the start of `text`. Returns its length in bytes
// (1 to 4), or 0 when the bytes there are not valid UTF-8 (overlong forms,
// surrogates and values above U+10FFFF are invalid). `codePoint` is set only on
// success. `text` must not be empty.
std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint);

bool IsValidUtf8(std::string_view text);

// Replaces each run of bytes that is not valid UTF-8 by one U+FFFD.
std::string ToValidUtf8(std::string_view text);

void AppendUtf8(std::string& out, char32_t codePoint);

}  // namespace quillmon
