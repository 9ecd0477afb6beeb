#include "metrics/value_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmon::metrics {
namespace {

char* Copy(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

char* WriteValue(char* out, double value) {
  if (std::isnan(value)) return Copy(out, "NaN");
  if (std::isinf(value)) return Copy(out, value > 0 ? "+Inf" : "-Inf");
  if (value == 0) return Copy(out, "0");  // also for -0

  // Whole numbers below a million (counts, RPM, flags) print as plain
  // integers; their shortest digits are the integer's own.
  if (std::abs(value) < 1e6 && value == std::trunc(value)) {
    return std::to_chars(out, out + kMaxValueChars, static_cast<std::int32_t>(value)).ptr;
  }

  // Whole numbers from a million to below 2^53 (counters of events,
  // cycles, bytes): doubles there lie at most 1 apart and a decimal with
  // fewer digits than the integer's own lies at least 1 away from it, so
  // those digits are the shortest; written in exponent form, "1.75e+07".
  if (std::abs(value) < 9007199254740992.0 && value == std::trunc(value)) {
    if (value < 0) *out++ = '-';
    char digits[16];
    const char* end =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(std::abs(value)))
            .ptr;
    const auto exponent = static_cast<int>(end - digits) - 1;  // 6 to 15
    while (end[-1] == '0') --end;
    *out++ = digits[0];
    if (end - digits > 1) {
      *out++ = '.';
      out = Copy(out, std::string_view(digits + 1, end));
    }
    *out++ = 'e';
    *out++ = '+';
    *out++ = static_cast<char>('0' + exponent / 10);
    *out++ = static_cast<char>('0' + exponent % 10);
    return out;
  }

  // Kernel values in milli- and micro-units scaled down have at most six
  // decimals. From 0.0001 to below a million (the plain range) that is at
  // most twelve significant digits, and no other decimal of up to fifteen
  // reads back to the same double: the plain decimal is then the shortest
  // round-trip text. Dividing the whole number of millionths (exact below
  // 2^53) by a million rounds as reading the text back would.
  const double magnitude = std::abs(value);
  if (magnitude >= 1e-4 && magnitude < 1e6) {
    const double millionths = std::round(magnitude * 1e6);
    if (millionths / 1e6 == magnitude) {
      const auto whole = static_cast<std::int64_t>(millionths);
      if (value < 0) *out++ = '-';
      out = std::to_chars(out, out + kMaxValueChars, whole / 1'000'000).ptr;
      auto fraction = static_cast<std::int32_t>(whole % 1'000'000);
      if (fraction == 0) return out;
      *out++ = '.';
      int digits = 6;
      while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
      }
      for (int i = digits - 1; i >= 0; --i, fraction /= 10)
        out[i] = static_cast<char>('0' + fraction % 10);
      return out + digits;
    }
  }

  // The shortest round-trip digits in exponent form, e.g. "-1.2345e+02".
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, end - buffer);
  std::size_t ePos = text.size() - 4;  // "e+dd" or "e+ddd" ends the text
  if (text[ePos] != 'e') --ePos;
  int exponent = 0;
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent > 5) return Copy(out, text);

  std::string_view mantissa = text.substr(0, ePos);
  if (mantissa.front() == '-') {
    *out++ = '-';
    mantissa.remove_prefix(1);
  }
  // Significant digits without the decimal point: "12345" for 1.2345.
  char digits[20];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  const std::string_view significant(digits, count);
  if (exponent < 0) {
    out = Copy(out, "0.");
    out = std::fill_n(out, -exponent - 1, '0');
    return Copy(out, significant);
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (count <= integerDigits) {
    out = Copy(out, significant);
    return std::fill_n(out, integerDigits - count, '0');
  }
  out = Copy(out, significant.substr(0, integerDigits));
  *out++ = '.';
  return Copy(out, significant.substr(integerDigits));
}

void AppendValue(std::string& out, double value) {
  char buffer[kMaxValueChars];
  out.append(buffer, WriteValue(buffer, value));
}

}  // namespace quillmon::metrics
