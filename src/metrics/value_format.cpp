#include "metrics/value_format.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quillmon::metrics {

void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "+Inf" : "-Inf";
    return;
  }
  if (value == 0) {
    out += '0';  // also for -0
    return;
  }
  // The shortest round-trip digits in exponent form, e.g. "-1.2345e+02".
  char buffer[32];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, end - buffer);
  const std::size_t ePos = text.find('e');
  int exponent = 0;
  std::from_chars(text.data() + ePos + (text[ePos + 1] == '+' ? 2 : 1), end, exponent);
  if (exponent < -4 || exponent > 5) {
    out.append(text);
    return;
  }

  std::string_view mantissa = text.substr(0, ePos);
  if (mantissa.front() == '-') {
    out += '-';
    mantissa.remove_prefix(1);
  }
  // Significant digits without the decimal point: "12345" for 1.2345.
  char digits[20];
  std::size_t count = 0;
  for (char c : mantissa) {
    if (c != '.') digits[count++] = c;
  }
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out.append(digits, count);
    return;
  }
  const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
  if (count <= integerDigits) {
    out.append(digits, count);
    out.append(integerDigits - count, '0');
    return;
  }
  out.append(digits, integerDigits);
  out += '.';
  out.append(digits + integerDigits, count - integerDigits);
}

}  // namespace quillmon::metrics
