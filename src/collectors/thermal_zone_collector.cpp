#include "collectors/thermal_zone_collector.h"

#include <cerrno>
#include <string_view>

#include "collectors/device_failures.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kZonePrefix = "thermal_zone";
constexpr std::string_view kCoolingDevicePrefix = "cooling_device";

// "/sys/class/thermal/thermal_zone12" with prefix "thermal_zone" gives "12".
std::string NameAfterPrefix(std::string_view path, std::string_view prefix) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  name.remove_prefix(prefix.size());
  return ToValidUtf8(name);
}

std::optional<bool> ParseMode(std::string_view mode) {
  if (mode == "enabled") return true;
  if (mode == "disabled") return false;
  return std::nullopt;
}

// nullopt for a zone whose type `types` leaves out. Every failure names its
// file.
Result<std::optional<ThermalZone>> ReadZone(const std::string& path, const DeviceFilter& types) {
  ThermalZone zone;
  zone.name = NameAfterPrefix(path, kZonePrefix);
  const sysfs::Dir dir(path);
  const sysfs::FilePath typePath(dir, "type");
  auto type = sysfs::NamingFile(sysfs::ReadAttributeOnce(typePath), typePath);
  if (!type) return Fail(type.error());
  if (!types.Keeps(*type)) return std::nullopt;
  // Driver-supplied text: one odd byte must not fail the scrape.
  zone.type = ToValidUtf8(*type);
  const sysfs::FilePath policyPath(dir, "policy");
  auto policy = sysfs::NamingFile(sysfs::ReadAttributeOnce(policyPath), policyPath);
  if (!policy) return Fail(policy.error());
  zone.policy = std::move(*policy);
  const sysfs::FilePath tempPath(dir, "temp");
  auto temp = sysfs::NamingFile(sysfs::ReadIntWholeAttribute(tempPath), tempPath);
  if (!temp) return Fail(temp.error());
  zone.temp = *temp;

  // "mode" and "passive" are optional: missing or forbidden counts as absent.
  const sysfs::FilePath modePath(dir, "mode");
  auto mode = sysfs::NamingFile(
      sysfs::ReadOptionalAttributeOnce(modePath, sysfs::kMissingOrForbidden), modePath);
  if (!mode) return Fail(mode.error());
  if (*mode) zone.mode = ParseMode(**mode);
  const sysfs::FilePath passivePath(dir, "passive");
  auto passive = sysfs::NamingFile(
      sysfs::Optional(sysfs::ReadUintWholeAttribute(passivePath), sysfs::kMissingOrForbidden),
      passivePath);
  if (!passive) return Fail(passive.error());
  zone.passive = *passive;
  return zone;
}

Result<CoolingDevice> ReadCoolingDevice(const std::string& path) {
  CoolingDevice device;
  device.name = NameAfterPrefix(path, kCoolingDevicePrefix);
  const sysfs::Dir dir(path);
  const sysfs::FilePath typePath(dir, "type");
  auto type = sysfs::NamingFile(sysfs::ReadAttributeOnce(typePath), typePath);
  if (!type) return Fail(type.error());
  device.type = ToValidUtf8(*type);
  const sysfs::FilePath maxPath(dir, "max_state");
  auto maxState =
      sysfs::NamingFile(sysfs::ReadIntAttributeOnce(maxPath, sysfs::NumberBase::Decimal), maxPath);
  if (!maxState) return Fail(maxState.error());
  device.maxState = *maxState;
  const sysfs::FilePath curPath(dir, "cur_state");
  auto curState =
      sysfs::NamingFile(sysfs::ReadIntAttributeOnce(curPath, sysfs::NumberBase::Decimal), curPath);
  if (!curState) return Fail(curState.error());
  device.curState = *curState;
  return device;
}

}  // namespace

std::vector<Result<std::optional<ThermalZone>>> ReadThermalZones(const std::string& sysRoot,
                                                                 const DeviceFilter& types,
                                                                 ReaderPool& readers) {
  const auto dirs = sysfs::EntriesStartingWith(sysRoot + "/class/thermal", kZonePrefix, true);
  return readers.ReadEach<Result<std::optional<ThermalZone>>>(
      dirs.size(), [&](std::size_t i) { return ReadZone(dirs[i], types); });
}

std::vector<Result<CoolingDevice>> ReadCoolingDevices(const std::string& sysRoot,
                                                      ReaderPool& readers) {
  const auto dirs =
      sysfs::EntriesStartingWith(sysRoot + "/class/thermal", kCoolingDevicePrefix, true);
  return readers.ReadEach<Result<CoolingDevice>>(
      dirs.size(), [&](std::size_t i) { return ReadCoolingDevice(dirs[i]); });
}

ThermalZoneCollector::ThermalZoneCollector(std::string sysRoot, DeviceFilter zoneTypes,
                                           std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      zoneTypes_(std::move(zoneTypes)),
      zoneTemp_(metrics::MetricDescriptor::New(metrics::MetricKind::Gauge,
                                               std::string(kThermalZoneTempMetric),
                                               "Zone temperature in Celsius", {"zone", "type"})),
      coolingDeviceCurState_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kCoolingDeviceCurStateMetric),
          "Current throttle state of the cooling device", {"name", "type"})),
      coolingDeviceMaxState_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kCoolingDeviceMaxStateMetric),
          "Maximum throttle state of the cooling device", {"name", "type"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void ThermalZoneCollector::Collect(metrics::SampleSink& sink) {
  using metrics::Sample;
  if (!fs_.Found()) return;

  for (const ThermalZone& zone :
       ServedDevices(ReadThermalZones(fs_.Path(), zoneTypes_, *readers_), sink)) {
    sink.Emit(
        Sample::New(zoneTemp_, static_cast<double>(zone.temp) / 1000, {zone.name, zone.type}));
  }
  for (const CoolingDevice& device :
       ServedDevices(ReadCoolingDevices(fs_.Path(), *readers_), sink)) {
    sink.Emit(Sample::New(coolingDeviceCurState_, static_cast<double>(device.curState),
                          {device.name, device.type}));
    sink.Emit(Sample::New(coolingDeviceMaxState_, static_cast<double>(device.maxState),
                          {device.name, device.type}));
  }
}

}  // namespace quillmon::collectors
