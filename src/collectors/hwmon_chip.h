#pragma once

#include <string>

#include "util/error.h"

// Naming one hwmon chip directory (an entry of <sys>/class/hwmon).
namespace quillmon::collectors {

// The value of the "chip" label, by preference: the device the chip belongs
// to ("platform_coretemp_0" for a device link that resolves to
// .../platform/coretemp.0), else the cleaned "name" file ("acpitz"), else the
// cleaned last component of the chip directory's resolved path ("hwmon3").
Result<std::string> hwmonName(const std::string& dir);

// The cleaned text of the chip's "name" file ("coretemp", "nct6798"); an
// error when it cannot be read or cleans to nothing.
Result<std::string> hwmonHumanReadableChipName(const std::string& dir);

}  // namespace quillmon::collectors
