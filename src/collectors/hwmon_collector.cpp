#include "collectors/hwmon_collector.h"

#include <array>
#include <charconv>
#include <functional>

#include "collectors/hwmon_names.h"
#include "collectors/hwmon_samples.h"
#include "collectors/hwmon_sensor_types.h"
#include "collectors/sysfs.h"
#include "util/ascii.h"

namespace quillmon::collectors {
namespace {

// A chip entry is a directory, or (as the kernel makes them) a link to one:
// a link is followed when its chip is listed, and one that leads to no
// directory is passed over then.
bool MayBeChip(const sysfs::DirEntry& entry) {
  return entry.type == sysfs::EntryType::Directory || entry.type == sysfs::EntryType::Symlink;
}

// The listing of what proved no directory: a dangling link, or a link to a file.
constexpr int kNoDirectory[] = {ENOENT, ENOTDIR};

std::string_view TrimLineFeeds(std::string_view text) {
  const auto first = text.find_first_not_of('\n');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of('\n') - first + 1);
}

// Read failures that say the driver has no value now, not that it failed:
// a disabled sensor answers ENODATA (the hwmon interface says so), one the
// chip cannot report EOPNOTSUPP or ENODEV, and a file of a chip going away
// is gone.
constexpr int kNoValueNow[] = {ENODATA, EOPNOTSUPP, ENODEV, ENOENT};

// Reads `path` into `table` under `sensor` and `element`: one read of at most
// sysfs::kAttributeSize bytes, no retry, so a driver that answers EAGAIN or
// EIO is not asked again. A file that cannot be opened or read is left out;
// the first such failure that is one is kept in `failure`.
void AddValueFile(SensorTable& table, std::string_view sensor, std::string_view element,
                  const sysfs::FilePath& path, std::optional<Error>& failure) {
  std::array<char, sysfs::kAttributeSize> buffer;
  auto content = sysfs::ReadAttributeOnceInto(path, buffer);
  if (!content) {
    if (!failure && !sysfs::IsAbsent(content.error(), kNoValueNow)) {
      failure = sysfs::NamingFile(std::move(content), path).error();
    }
    return;
  }
  table.Add(sensor, element, TrimLineFeeds(*content));
}

// Whether a sensor ("temp1") is reported; the files of a sensor it refuses
// are not opened.
using SensorSelector = std::function<bool(std::string_view sensor)>;

// Adds every entry of `dir` (listed as `entries`) whose name is a sensor
// file of an accepted type ("temp1_input", "pwm2", "beep_enable") to
// `table`, in byte order of the names. Other entries ("name", "uevent",
// "power") are ignored, and so are the sensors `selected` refuses.
void CollectSensorData(const sysfs::Dir& dir, const std::vector<sysfs::DirEntry>& entries,
                       SensorTable& table, const SensorSelector& selected,
                       std::optional<Error>& failure) {
  std::string sensor;
  table.Reserve(entries.size());
  for (const auto& [name, type] : entries) {
    // A directory such as "power" can never be read as a value; skipping it
    // spares the open that would fail.
    if (type == sysfs::EntryType::Directory) continue;
    const auto parts = ExplodeSensorFilename(name);
    if (!parts || !IsHwmonSensorType(parts->type)) continue;
    const bool numbered = name.size() > parts->type.size() && IsDigit(name[parts->type.size()]);
    if (!numbered && !IsUnnumberedHwmonType(parts->type)) continue;
    char number[24];
    const auto end = std::to_chars(number, number + sizeof number, parts->number).ptr;
    sensor.assign(parts->type).append(number, end);
    if (selected && !selected(sensor)) continue;
    AddValueFile(table, sensor, parts->property, {dir, name.c_str()}, failure);
  }
}

}  // namespace

HwmonCollector::HwmonCollector(std::string sysRoot, DeviceFilter chips, DeviceFilter sensors,
                               std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      chips_(std::move(chips)),
      sensors_(std::move(sensors)),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void HwmonCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  const auto pass = fs_.Held().BeginPass();
  // Kept open while the chips are read, so each opens relative to it.
  const sysfs::Dir classDir(fs_.Path() + "/class/hwmon");
  const auto entries = classDir.List();
  if (!entries) return sink.DroppedOutput(entries.error());
  std::vector<const std::string*> names;
  names.reserve(entries->size());
  for (const sysfs::DirEntry& entry : *entries) {
    if (MayBeChip(entry)) names.push_back(&entry.name);
  }
  auto chips = readers_->ReadEach<ChipReading>(
      names.size(), [&](std::size_t i) { return updateHwmon(classDir, *names[i]); });
  HwmonSampleWriter writer(sink);
  for (const ChipReading& reading : chips) {
    // Every failure stays inside this collector: a chip that cannot be
    // read only leaves out its own samples.
    if (!reading.status) {
      sink.DroppedOutput(reading.status.error());
      continue;
    }
    if (!reading.kept) continue;
    if (reading.fileFailure) sink.DroppedOutput(*reading.fileFailure);
    if (reading.chipType) writer.ChipType(reading.chip, *reading.chipType);
    reading.table.ForEachSensor([&](const std::string& sensor, SensorElements elements) {
      writer.Sensor(reading.chip, sensor, elements);
    });
  }
}

HwmonCollector::ChipReading HwmonCollector::updateHwmon(const sysfs::Dir& classDir,
                                                        const std::string& name) const {
  ChipReading reading;
  // Listed first, as that tells whether the entry is a chip directory at all;
  // a failure to list one stands behind a failure to name it, and a chip the
  // filter leaves out fails nothing.
  const sysfs::Dir chipDir(classDir, name, &fs_.Held());
  const auto files = chipDir.List();
  if (!files && sysfs::IsAbsent(files.error(), kNoDirectory)) return reading;
  auto chip = HwmonName(chipDir);
  if (!chip) {
    reading.status = Fail(chip.error());
    return reading;
  }
  reading.chip = std::move(*chip);
  if (!chips_.Keeps(reading.chip)) return reading;
  if (!files) {
    reading.status = Fail(files.error());
    return reading;
  }

  SensorSelector selected;
  if (!sensors_.KeepsAll()) {
    selected = [this, key = reading.chip + ';',
                chipLength = reading.chip.size() + 1](std::string_view sensor) mutable {
      key.resize(chipLength);
      key += sensor;
      return sensors_.Keeps(key);
    };
  }
  CollectSensorData(chipDir, *files, reading.table, selected, reading.fileFailure);
  // Older drivers keep their files in the device's directory; those win. A
  // chip without one finds it missing when listing it.
  const sysfs::Dir deviceDir(chipDir, "device", &fs_.Held());
  const auto deviceFiles = deviceDir.List();
  if (deviceFiles) {
    CollectSensorData(deviceDir, *deviceFiles, reading.table, selected, reading.fileFailure);
  } else if (!sysfs::IsAbsent(deviceFiles.error(), sysfs::kMissing)) {
    reading.status = Fail(deviceFiles.error());
    return reading;
  }
  reading.table.Finish();
  reading.chipType = HwmonHumanReadableChipName(chipDir);
  // Such drivers (the ACPI power meter, old Super-I/O chips) keep "name"
  // there too, and leave none in the chip directory.
  if (!reading.chipType && deviceFiles &&
      sysfs::IsAbsent(reading.chipType.error(), sysfs::kMissing)) {
    reading.chipType = HwmonHumanReadableChipName(deviceDir);
  }
  reading.kept = true;
  return reading;
}

}  // namespace quillmon::collectors
