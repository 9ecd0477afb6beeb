#pragma once

namespace quillmon {

// '0' to '9'.
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// 'a' to 'z', 'A' to 'Z' and '0' to '9'.
constexpr bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c);
}

// White space: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace quillmon
