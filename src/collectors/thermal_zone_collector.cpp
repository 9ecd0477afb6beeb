/*
 * Turns the directories under class/thermal of the sysfs root into gauges: a temperature for each
 * zone kept, a current and a maximum state for each cooling device. Collect runs the two listings
 * one after the other. Each listing picks directories by name prefix, reads them through ReadDirs,
 * perhaps in parallel, and then walks the results in directory order. Errors are judged only in
 * that walk, so the outcome does not depend on which read finished first.
 */
#include "collectors/thermal_zone_collector.h"

#include <cerrno>
#include <string_view>

#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kZonePrefix = "thermal_zone";
constexpr std::string_view kCoolingDevicePrefix = "cooling_device";

// "/sys/class/thermal/thermal_zone12" with prefix "thermal_zone" gives "12".
std::string NameAfterPrefix(std::string_view path, std::string_view prefix) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string is the name.
  std::string_view name = path.substr(path.rfind('/') + 1);
  // remove_prefix checks nothing, so the name must begin with the prefix. Both listings select
  // their directories with the same constant that is cut off here.
  name.remove_prefix(prefix.size());
  return ToValidUtf8(name);
}

// Whether a failed zone file leaves out only that zone; anything else ends
// the whole listing.
bool SkipsOnlyTheZone(const Error& error) {
  return error.Kind() == ErrorKind::Path || error.Is(ENODATA);
}

// An unknown word gives none rather than an error, so it does not cost the zone its temperature.
std::optional<bool> ParseMode(std::string_view mode) {
  if (mode == "enabled") return true;
  if (mode == "disabled") return false;
  return std::nullopt;
}

// nullopt for a zone whose type `types` leaves out.
Result<std::optional<ThermalZone>> ReadZone(const std::string& path, const DeviceFilter& types) {
  ThermalZone zone;
  zone.name = NameAfterPrefix(path, kZonePrefix);
  const sysfs::Dir dir(path);
  auto type = sysfs::ReadAttribute({dir, "type"});
  if (!type) return Fail(type.error());
  // The filter sees the driver's text as read, before ToValidUtf8. Leaving here also keeps the
  // later files of an unwanted zone from ending the listing.
  if (!types.Keeps(*type)) return std::nullopt;
  // Driver-supplied text: one odd byte must not fail the scrape.
  zone.type = ToValidUtf8(*type);
  auto policy = sysfs::ReadAttribute({dir, "policy"});
  if (!policy) return Fail(policy.error());
  zone.policy = std::move(*policy);
  auto temp = sysfs::ReadIntFile({dir, "temp"});
  if (!temp) return Fail(temp.error());
  zone.temp = *temp;

  // "mode" and "passive" are optional: missing or forbidden counts as absent.
  auto mode = sysfs::ReadOptionalAttribute({dir, "mode"}, sysfs::kMissingOrForbidden);
  if (!mode) return Fail(mode.error());
  // The mode stays empty in two cases: the file is absent, or ParseMode does not know its word.
  // Other read errors have already failed the zone.
  if (*mode) zone.mode = ParseMode(**mode);
  auto passive = sysfs::Optional(sysfs::ReadUintFile({dir, "passive"}), sysfs::kMissingOrForbidden);
  if (!passive) return Fail(passive.error());
  zone.passive = *passive;
  return zone;
}

// Every file is required and the first failure ends the read. The two states come from separate
// reads, so they need not belong to the same moment.
Result<CoolingDevice> ReadCoolingDevice(const std::string& path) {
  CoolingDevice device;
  device.name = NameAfterPrefix(path, kCoolingDevicePrefix);
  const sysfs::Dir dir(path);
  auto type = sysfs::ReadAttribute({dir, "type"});
  if (!type) return Fail(type.error());
  device.type = ToValidUtf8(*type);
  auto maxState = sysfs::ReadIntAttribute({dir, "max_state"}, sysfs::NumberBase::Decimal);
  if (!maxState) return Fail(maxState.error());
  device.maxState = *maxState;
  auto curState = sysfs::ReadIntAttribute({dir, "cur_state"}, sysfs::NumberBase::Decimal);
  if (!curState) return Fail(curState.error());
  device.curState = *curState;
  return device;
}

// Reads each of `dirs` with `read`, on `readers` when given; the results in
// the order of `dirs`.
template <typename T, typename Read>
std::vector<T> ReadDirs(ReaderPool* readers, const std::vector<std::string>& dirs, Read read) {
  // The lambda borrows `dirs` and `read`, which both outlive the call. `read` may run on several
  // threads at once, so it must not change shared state; the two functions passed here write only
  // to their own locals.
  return ReadEachOn<T>(readers, dirs.size(), [&](std::size_t i) { return read(dirs[i]); });
}

}  // namespace

Result<std::vector<ThermalZone>> ListThermalZones(const std::string& sysRoot,
                                                  const DeviceFilter& types,
                                                  std::optional<Error>* skipped,
                                                  ReaderPool* readers) {
  const auto dirs = sysfs::EntriesStartingWith(sysRoot + "/class/thermal", kZonePrefix, true);
  auto read = ReadDirs<Result<std::optional<ThermalZone>>>(
      readers, dirs, [&](const std::string& dir) { return ReadZone(dir, types); });
  std::vector<ThermalZone> zones;
  for (auto& zone : read) {
    if (zone) {
      // An empty optional is a zone the filter left out, which is not an error and does not touch
      // `skipped`.
      if (*zone) zones.push_back(std::move(**zone));
    } else if (!SkipsOnlyTheZone(zone.error())) {
      // Drops the zones gathered so far. `skipped` may already hold the error of an earlier zone.
      return Fail(zone.error());
    } else if (skipped != nullptr && !*skipped) {
      *skipped = zone.error();
    }
  }
  return zones;
}

Result<std::vector<CoolingDevice>> ListCoolingDevices(const std::string& sysRoot,
                                                      ReaderPool* readers) {
  const auto dirs =
      sysfs::EntriesStartingWith(sysRoot + "/class/thermal", kCoolingDevicePrefix, true);
  auto read = ReadDirs<Result<CoolingDevice>>(readers, dirs, ReadCoolingDevice);
  std::vector<CoolingDevice> devices;
  for (auto& device : read) {
    // All devices have been read by now; the error returned is the first in directory order.
    if (!device) return Fail(device.error());
    devices.push_back(std::move(*device));
  }
  return devices;
}

// The label names pair by position with the values Collect passes to Sample::New, so both must
// change together.
ThermalZoneCollector::ThermalZoneCollector(std::string sysRoot, DeviceFilter zoneTypes,
                                           std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      zoneTypes_(std::move(zoneTypes)),
      zoneTemp_(metrics::MetricDescriptor::New("node_thermal_zone_temp",
                                               "Zone temperature in Celsius", {"zone", "type"})),
      coolingDeviceCurState_(metrics::MetricDescriptor::New(
          "node_cooling_device_cur_state", "Current throttle state of the cooling device",
          {"name", "type"})),
      coolingDeviceMaxState_(metrics::MetricDescriptor::New(
          "node_cooling_device_max_state", "Maximum throttle state of the cooling device",
          {"name", "type"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void ThermalZoneCollector::Collect(metrics::SampleSink& sink) {
  using metrics::MetricKind;
  using metrics::Sample;
  if (!fs_.Found()) return;

  std::optional<Error> skipped;
  const auto zones = ListThermalZones(fs_.Path(), zoneTypes_, &skipped, readers_.get());
  if (!zones) return sink.DroppedOutput(zones.error());
  // One report stands for all zones left out: with three failing, only the first error arrives
  // here.
  if (skipped) sink.DroppedOutput(*skipped);
  for (const ThermalZone& zone : *zones) {
    // The cast comes before the division to keep the fraction: 45500 gives 45.5, where integer
    // division would give 45.
    sink.Emit(Sample::New(zoneTemp_, MetricKind::Gauge, static_cast<double>(zone.temp) / 1000,
                          {zone.name, zone.type}));
  }

  // A failing cooling device drops them all; the zones stay reported.
  const auto devices = ListCoolingDevices(fs_.Path(), readers_.get());
  if (!devices) return sink.DroppedOutput(devices.error());
  for (const CoolingDevice& device : *devices) {
    sink.Emit(Sample::New(coolingDeviceCurState_, MetricKind::Gauge,
                          static_cast<double>(device.curState), {device.name, device.type}));
    sink.Emit(Sample::New(coolingDeviceMaxState_, MetricKind::Gauge,
                          static_cast<double>(device.maxState), {device.name, device.type}));
  }
}

std::shared_ptr<ThermalZoneCollector> NewThermalZoneCollector(std::string sysRoot,
                                                              DeviceFilter zoneTypes,
                                                              std::shared_ptr<ReaderPool> readers) {
  return std::make_shared<ThermalZoneCollector>(std::move(sysRoot), std::move(zoneTypes),
                                                std::move(readers));
}

}  // namespace quillmon::collectors
