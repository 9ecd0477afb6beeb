#pragma once

namespace quillmon {

// '0' to '9'.
constexpr bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// White space: space, \t, \n, \v, \f, \r.
constexpr bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace quillmon
