#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "util/error.h"

// Reading the sensor files of one hwmon chip directory.
namespace quillmon::collectors {

// Sensor name ("temp1") -> element ("input", "" for the bare value) -> the
// file's text without leading and trailing line feeds. Built for one chip
// directory in one scrape; later writes replace earlier ones.
using SensorElements = std::map<std::string, std::string, std::less<>>;
using SensorTable = std::map<std::string, SensorElements, std::less<>>;

// Reads `path` into `table` under `sensor` and `element`: one read of at most
// sysfs::kAttributeSize bytes, no retry, so a driver that answers EAGAIN or
// EIO is not asked again. A file that cannot be opened or read is left out
// without a word.
void addValueFile(SensorTable& table, std::string_view sensor, std::string_view element,
                  const std::string& path);

// Whether a sensor ("temp1") is reported; the files of a sensor it refuses
// are not opened.
using SensorSelector = std::function<bool(std::string_view sensor)>;

// Adds every entry of `dir` whose name is a sensor file of an accepted type
// ("temp1_input", "pwm2", "beep_enable") to `table`, in byte order of the
// names. Other entries ("name", "uevent", "power") are ignored, and so are
// the sensors `selected` refuses. Fails only when `dir` cannot be listed.
Result<void> collectSensorData(const std::string& dir, SensorTable& table,
                               const SensorSelector& selected = nullptr);

}  // namespace quillmon::collectors
