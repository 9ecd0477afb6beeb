/*
 * Reads the value files of one chip directory into a table of sensors and elements.
 * collectSensorData lists the directory, takes each file name apart, and drops unwanted types and
 * sensors before anything is opened; addValueFile then reads the file and stores its trimmed text.
 */
#include "collectors/hwmon_sensors.h"

#include <array>
#include <charconv>

#include "collectors/hwmon_names.h"
#include "collectors/sysfs.h"

namespace quillmon::collectors {
namespace {

constexpr std::array<std::string_view, 14> kAcceptedTypes = {
    "vrm",  "beep_enable", "update_interval", "in",     "cpu",      "fan",       "pwm",
    "temp", "curr",        "power",           "energy", "humidity", "intrusion", "freq",
};

std::string_view TrimLineFeeds(std::string_view text) {
  const auto first = text.find_first_not_of('\n');
  // A text of nothing but line feeds becomes empty, and addValueFile still stores it.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

bool IsAcceptedSensorType(std::string_view type) {
  for (const std::string_view accepted : kAcceptedTypes) {
    if (type == accepted) return true;
  }
  return false;
}

}  // namespace

void addValueFile(SensorTable& table, std::string_view sensor, std::string_view element,
                  const std::string& path) {
  std::array<char, sysfs::kAttributeSize> buffer;
  auto content = sysfs::ReadAttributeInto(path, buffer);
  // Leaving before the table is touched keeps a failed read from creating a sensor without
  // elements.
  if (!content) return;
  auto sensorIt = table.find(sensor);
  if (sensorIt == table.end())
    sensorIt = table.emplace(std::string(sensor), SensorElements{}).first;
  const std::string_view text = TrimLineFeeds(*content);
  sensorIt->second.insert_or_assign(std::string(element), std::string(text));
}

Result<void> collectSensorData(const std::string& dir, SensorTable& table,
                               const SensorSelector& selected) {
  auto entries = sysfs::ListDirEntries(dir);
  if (!entries) return Fail(entries.error());
  std::string path = dir + '/';
  const std::size_t dirLength = path.size();
  std::string sensor;
  for (const auto& [name, type] : *entries) {
    // A directory such as "power" can never be read as a value; skipping it
    // spares the open that would fail.
    if (type == sysfs::EntryType::Directory) continue;
    const auto parts = explodeSensorFilename(name);
    if (!parts || !IsAcceptedSensorType(parts->type)) continue;
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, parts->number).ptr;
    // The table key is the type followed by the number in plain decimal; 24 characters hold any
    // 64-bit integer with its sign.
    sensor.assign(parts->type).append(number, end);
    // An empty selector accepts every sensor.
    if (selected && !selected(sensor)) continue;
    // Cuts the previous file name off, back to the directory and its slash, so one string serves
    // all entries.
    path.resize(dirLength);
    path += name;
    addValueFile(table, sensor, parts->property, path);
  }
  return Ok();
}

}  // namespace quillmon::collectors
