#include "collectors/hwmon_collector.h"

#include <sys/stat.h>

#include "collectors/hwmon_chip.h"
#include "collectors/hwmon_samples.h"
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

HwmonCollector::HwmonCollector(std::string sysRoot, DeviceFilter chips, DeviceFilter sensors,
                               std::shared_ptr<ReaderPool> readers)
    : base_(metrics::NewMetrics("node_hwmon_collector", "Hardware monitoring collector metrics")),
      sysRoot_(std::move(sysRoot)),
      chips_(std::move(chips)),
      sensors_(std::move(sensors)),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void HwmonCollector::Collect(metrics::SampleSink& sink) {
  const std::string classDir = sysRoot_ + "/class/hwmon";
  const auto entries = sysfs::ListDirEntries(classDir);
  if (!entries) return sink.DroppedOutput(entries.error());
  std::vector<std::string> dirs;
  dirs.reserve(entries->size());
  for (const sysfs::DirEntry& entry : *entries) {
    std::string dir = classDir + '/' + entry.name;
    if (IsChipDirectory(entry, dir)) dirs.push_back(std::move(dir));
  }
  std::vector<ChipReading> chips(dirs.size());
  HwmonSampleWriter writer(sink);
  readers_->ForEachInOrder(
      dirs.size(), [&](std::size_t i) { chips[i] = updateHwmon(dirs[i]); },
      [&](std::size_t i) {
        ChipReading reading = std::move(chips[i]);
        // Every failure stays inside this collector: a chip that cannot be
        // read only leaves out its own samples.
        if (!reading.status) return sink.DroppedOutput(reading.status.error());
        if (!reading.kept) return;
        if (reading.chipType) writer.ChipType(reading.chip, *reading.chipType);
        for (const auto& [sensor, elements] : reading.table) {
          writer.Sensor(reading.chip, sensor, elements);
        }
      });
}

HwmonCollector::ChipReading HwmonCollector::updateHwmon(const std::string& dir) const {
  ChipReading reading;
  auto chip = hwmonName(dir);
  if (!chip) {
    reading.status = Fail(chip.error());
    return reading;
  }
  reading.chip = std::move(*chip);
  if (!chips_.Keeps(reading.chip)) return reading;

  SensorSelector selected;
  if (!sensors_.KeepsAll()) {
    selected = [this, key = reading.chip + ';',
                chipLength = reading.chip.size() + 1](std::string_view sensor) mutable {
      key.resize(chipLength);
      key += sensor;
      return sensors_.Keeps(key);
    };
  }
  if (reading.status = collectSensorData(dir, reading.table, selected); !reading.status) {
    return reading;
  }
  // Older drivers keep their files in the device's directory; those win.
  const std::string deviceDir = dir + "/device";
  struct stat status {};
  if (::stat(deviceDir.c_str(), &status) == 0) {
    reading.status = collectSensorData(deviceDir, reading.table, selected);
    if (!reading.status) return reading;
  }
  reading.chipType = hwmonHumanReadableChipName(dir);
  reading.kept = true;
  return reading;
}

std::shared_ptr<HwmonCollector> NewHwmonCollector(std::string sysRoot, DeviceFilter chips,
                                                  DeviceFilter sensors,
                                                  std::shared_ptr<ReaderPool> readers) {
  return std::make_shared<HwmonCollector>(std::move(sysRoot), std::move(chips), std::move(sensors),
                                          std::move(readers));
}

}  // namespace quillmon::collectors
