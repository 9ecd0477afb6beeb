#pragma once

#include <string>

namespace quillmon::metrics {

// Appends a sample value the way the text exposition prints it: "NaN",
// "+Inf", "-Inf", "0" for both zeros, otherwise the fewest significant digits
// that read back to the same double, plain for decimal exponents -4 to 5 and
// in exponent form ("1e+06", "1.5e-05") outside. Never locale-dependent.
void AppendValue(std::string& out, double value);

}  // namespace quillmon::metrics
