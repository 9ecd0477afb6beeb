#pragma once

#include <string_view>

namespace quillmon::web {

// Whether the value of a hwmon limit element ("temp_max_celsius" in °C,
// "power_cap_watt" in W, as the metrics page serves them) is what drivers
// report for a limit that is not set, not a limit:
// - any element at the kernel's long maximum (2^63 - 1, or 2^31 - 1 on
//   32-bit kernels) in the driver's unit: drivers that saturate a limit
//   their firmware reports out of range, or none, to their type's maximum;
// - a temperature limit of 65261.85 °C: the nvme driver's over-temperature
//   threshold when none is set, the 16-bit Kelvin field all ones (0xFFFF K).
// The metrics page serves these values as read; only the overview shows
// them as absent.
bool IsUnsetHwmonLimit(std::string_view element, double value);

}  // namespace quillmon::web
