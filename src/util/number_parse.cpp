/*
 * Converts text to 64-bit integers in layers. The public functions choose signedness and whether
 * prefixes count, ParseSigned strips the sign, ParseUnsigned picks the base from the prefix, and
 * ParseDigits accumulates the value. The untouched input travels along as `original`, so that
 * errors quote it whole and the underscore check still sees the prefix.
 */
#include "util/number_parse.h"

#include <limits>

namespace quillmon {
namespace {

char Lower(char c) {
  // Only ASCII letters land in a to z this way; other characters may change but never become
  // letters.
  return static_cast<char>(c | 0x20);
}

// Underscores are only allowed between digits, or between a base prefix and
// a digit.
bool UnderscoresOk(std::string_view s) {
  char saw = '^';  // ^ start, 0 digit or prefix, _ underscore, ! other
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    // A prefix counts as a digit, so "0x_1f" passes while "_1" and "1__2" fail.
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
    } else if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Digits of `digits` in `base`; `anyBase` allows underscores. `function` and
// `original` name the error.
Result<std::uint64_t> ParseDigits(std::string_view digits, unsigned base, bool anyBase,
                                  std::string_view function, std::string_view original) {
  const auto syntax = [&] {
    return Fail(Error::NumberFormat(function, original, "invalid syntax"));
  };
  std::uint64_t value = 0;
  bool sawDigit = false;
  bool overflow = false;
  for (const char c : digits) {
    unsigned digit;
    if (c == '_' && anyBase) {
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      digit = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return syntax();
    }
    if (digit >= base) return syntax();
    sawDigit = true;
    // Dividing keeps the test itself from overflowing: in base 10 with digit 6 the limit is
    // 1844674407370955160, so 1844674407370955161 followed by 6 is too large. The loop goes on, so
    // a bad character further along still reports invalid syntax.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) overflow = true;
    value = value * base + digit;
  }
  // Empty digits are a valid zero: ParseUnsigned strips the "0" of "0" and leaves nothing. "0_"
  // has an underscore but no digit left and fails.
  if (!sawDigit && !digits.empty()) return syntax();
  if (anyBase && !UnderscoresOk(original)) return syntax();
  if (overflow) return Fail(Error::NumberFormat(function, original, "value out of range"));
  return value;
}

Result<std::uint64_t> ParseUnsigned(std::string_view text, bool anyBase, std::string_view function,
                                    std::string_view original) {
  if (text.empty()) return Fail(Error::NumberFormat(function, original, "invalid syntax"));
  unsigned base = 10;
  if (anyBase && text[0] == '0') {
    // The size test wants something after the prefix. A bare "0x" falls to the octal branch, where
    // x counts as 33 and is refused.
    if (text.size() >= 3 && Lower(text[1]) == 'x') {
      base = 16, text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'o') {
      base = 8, text.remove_prefix(2);
    } else if (text.size() >= 3 && Lower(text[1]) == 'b') {
      base = 2, text.remove_prefix(2);
    } else {
      base = 8, text.remove_prefix(1);
    }
  }
  return ParseDigits(text, base, anyBase, function, original);
}

Result<std::int64_t> ParseSigned(std::string_view text, bool anyBase) {
  constexpr std::string_view function = "ParseInt";
  if (text.empty()) return Fail(Error::NumberFormat(function, text, "invalid syntax"));
  const std::string_view original = text;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // A lone sign leaves an empty text, which is refused there; a second sign fails as a non-digit.
  auto magnitude = ParseUnsigned(text, anyBase, function, original);
  if (!magnitude) return Fail(magnitude.error());
  constexpr std::uint64_t cutoff = std::uint64_t{1} << 63;
  // The negative range reaches one further, so a magnitude of 2^63 passes only with a minus.
  if ((!negative && *magnitude >= cutoff) || (negative && *magnitude > cutoff)) {
    return Fail(Error::NumberFormat(function, original, "value out of range"));
  }
  // Negates in unsigned arithmetic, because 2^63 has no positive int64 form; its two's complement
  // is itself and casts to the minimum.
  return negative ? static_cast<std::int64_t>(~*magnitude + 1)
                  : static_cast<std::int64_t>(*magnitude);
}

}  // namespace

Result<std::int64_t> ParseIntAnyBase(std::string_view text) {
  return ParseSigned(text, true);
}

Result<std::uint64_t> ParseUintAnyBase(std::string_view text) {
  return ParseUnsigned(text, true, "ParseUint", text);
}

Result<std::int64_t> ParseDecimalInt(std::string_view text) {
  return ParseSigned(text, false);
}

Result<std::uint64_t> ParseDecimalUint(std::string_view text) {
  return ParseUnsigned(text, false, "ParseUint", text);
}

}  // namespace quillmon
