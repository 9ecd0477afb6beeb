#include "web/hwmon_unset_limits.h"

#include <cmath>

namespace quillmon::web {
namespace {

constexpr double kLongMax64 = 9223372036854775807.0;
constexpr double kLongMax32 = 2147483647.0;
// 0xFFFF K in millidegrees Celsius, as the nvme driver converts it.
constexpr double kNvmeUnsetThresholdMillicelsius = 65535.0 * 1000 - 273150;

// How many of the driver's units make one of the served unit: hwmon files
// hold millidegrees, millivolts, milliamperes, microwatts and plain rpm.
double DriverUnitsPerServedUnit(std::string_view element) {
  if (element.ends_with("_watt")) return 1e6;
  if (element.ends_with("_celsius") || element.ends_with("_volts") || element.ends_with("_amps")) {
    return 1e3;
  }
  return 1;
}

// Equal but for the rounding of dividing by the unit and multiplying back.
bool Same(double read, double sentinel) {
  return std::fabs(read - sentinel) <= sentinel * 1e-12;
}

}  // namespace

bool IsUnsetHwmonLimit(std::string_view element, double value) {
  const double read = value * DriverUnitsPerServedUnit(element);
  if (Same(read, kLongMax64) || Same(read, kLongMax32)) return true;
  return element.ends_with("_celsius") && Same(read, kNvmeUnsetThresholdMillicelsius);
}

}  // namespace quillmon::web
