#include "collectors/hwmon_collector.h"

#include <sys/stat.h>

#include "collectors/hwmon_chip.h"
#include "collectors/hwmon_samples.h"
#include "collectors/hwmon_sensors.h"
#include "collectors/sysfs.h"

namespace quillmon::collectors {
namespace {

// A chip entry is a directory, or (as the kernel makes them) a link to one.
bool IsChipDirectory(const sysfs::DirEntry& entry, const std::string& path) {
  if (entry.type == sysfs::EntryType::Directory) return true;
  struct stat status {};
  return entry.type == sysfs::EntryType::Symlink && ::stat(path.c_str(), &status) == 0 &&
         S_ISDIR(status.st_mode);
}

}  // namespace

HwmonCollector::HwmonCollector(std::string sysRoot, DeviceFilter chips, DeviceFilter sensors)
    : base_(metrics::NewMetrics("node_hwmon_collector", "Hardware monitoring collector metrics")),
      sysRoot_(std::move(sysRoot)),
      chips_(std::move(chips)),
      sensors_(std::move(sensors)) {}

void HwmonCollector::Collect(metrics::SampleSink& sink) {
  const std::string classDir = sysRoot_ + "/class/hwmon";
  const auto entries = sysfs::ListDirEntries(classDir);
  if (!entries) return sink.DroppedOutput(entries.error());
  HwmonSampleWriter writer(sink);
  for (const sysfs::DirEntry& entry : *entries) {
    const std::string dir = classDir + '/' + entry.name;
    // Every failure stays inside this collector: a chip that cannot be read
    // only leaves out its own samples.
    if (!IsChipDirectory(entry, dir)) continue;
    if (auto updated = updateHwmon(writer, dir); !updated) sink.DroppedOutput(updated.error());
  }
}

Result<void> HwmonCollector::updateHwmon(HwmonSampleWriter& writer, const std::string& dir) const {
  const auto chip = hwmonName(dir);
  if (!chip) return Fail(chip.error());
  if (!chips_.Keeps(*chip)) return Ok();

  SensorSelector selected;
  if (!sensors_.KeepsAll()) {
    selected = [this, key = *chip + ';',
                chipLength = chip->size() + 1](std::string_view sensor) mutable {
      key.resize(chipLength);
      key += sensor;
      return sensors_.Keeps(key);
    };
  }
  SensorTable table;
  if (auto gathered = collectSensorData(dir, table, selected); !gathered) return gathered;
  // Older drivers keep their files in the device's directory; those win.
  const std::string deviceDir = dir + "/device";
  struct stat status {};
  if (::stat(deviceDir.c_str(), &status) == 0) {
    if (auto gathered = collectSensorData(deviceDir, table, selected); !gathered) return gathered;
  }

  if (const auto chipType = hwmonHumanReadableChipName(dir)) {
    writer.ChipType(*chip, *chipType);
  }
  for (const auto& [sensor, elements] : table) writer.Sensor(*chip, sensor, elements);
  return Ok();
}

std::shared_ptr<HwmonCollector> NewHwmonCollector(std::string sysRoot, DeviceFilter chips,
                                                  DeviceFilter sensors) {
  return std::make_shared<HwmonCollector>(std::move(sysRoot), std::move(chips), std::move(sensors));
}

}  // namespace quillmon::collectors
