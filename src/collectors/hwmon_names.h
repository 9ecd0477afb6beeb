#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "collectors/sysfs.h"
#include "util/error.h"

// The names of hwmon chips and sensor files, and the names built from them.
namespace quillmon::collectors {

// Lower-cases `text`, replaces every character that is not a lower-case
// ASCII letter, a digit, ":" or "_" by one "_" (each byte that is not valid
// UTF-8 counts as one character; runs are not merged) and strips leading and
// trailing "_". The result may be empty: "coretemp.0" gives "coretemp_0".
std::string CleanMetricName(std::string_view text);

// The parts of a sensor file name such as "temp1_crit_alarm": type "temp",
// number 1, property "crit_alarm". The views point into the given name.
struct SensorFileName {
  std::string_view type;
  std::int64_t number = 0;
  std::string_view property;
};

// Splits a file name into a run of non-digits (the type, at least one
// character, "_" allowed), the decimal digits after it (none gives 0) and an
// optional "_" followed by a non-empty property that runs to the end and
// holds no line feed. The type prefers to be as long as possible; only when
// the text after the digits does not fit does the type give back its tail
// from its last "_" on as the property. nullopt when the name does not fit,
// or when its digits overflow a signed 64-bit integer.
std::optional<SensorFileName> ExplodeSensorFilename(std::string_view name);

// Naming one chip directory (an entry of <sys>/class/hwmon).

// The value of the "chip" label, by preference: the device the chip belongs
// to ("platform_coretemp_0" for a device link that resolves to
// .../platform/coretemp.0), else the cleaned "name" file ("acpitz"), else the
// cleaned last component of the chip directory's resolved path ("hwmon3").
Result<std::string> HwmonName(const sysfs::Dir& dir);

// The cleaned text of the chip's "name" file ("coretemp", "nct6798"); an
// error when it cannot be read or cleans to nothing.
Result<std::string> HwmonHumanReadableChipName(const sysfs::Dir& dir);

}  // namespace quillmon::collectors
