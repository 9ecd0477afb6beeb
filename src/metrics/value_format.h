#pragma once

#include <cstddef>
#include <string>

namespace quillmon::metrics {

// The longest value text: "-1.7976931348623157e+308".
inline constexpr std::size_t kMaxValueChars = 24;

// Writes a sample value the way the text exposition prints it: "NaN",
// "+Inf", "-Inf", "0" for both zeros, otherwise the fewest significant digits
// that read back to the same double, plain for decimal exponents -4 to 5 and
// in exponent form ("1e+06", "1.5e-05") outside. Never locale-dependent.
// Writes at most kMaxValueChars and returns the end.
char* WriteValue(char* out, double value);

void AppendValue(std::string& out, double value);

}  // namespace quillmon::metrics
