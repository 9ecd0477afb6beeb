/*
 * Reads the thermal zones and cooling devices under class/thermal and turns them into temperature,
 * state, trip point and statistics samples. The two list functions find the directories by name
 * prefix and hand them to the reader pool; a device's files are read in order, and the first
 * failure becomes that device's result while the others go on. The structs keep the kernel's
 * thousandths, and Collect divides by 1000 when it emits. Collect holds both device lists until
 * its end, because the trip points and statistics are sent after the temperatures and states.
 */
#include "collectors/thermal_zone_collector.h"

#include <fmt/format.h>

#include <cerrno>
#include <string_view>

#include "collectors/device_failures.h"
#include "util/file_read.h"
#include "util/number_parse.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kZonePrefix = "thermal_zone";
constexpr std::string_view kCoolingDevicePrefix = "cooling_device";

// "/sys/class/thermal/thermal_zone12" with prefix "thermal_zone" gives "12".
std::string NameAfterPrefix(std::string_view path, std::string_view prefix) {
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name. The
  // name must begin with the prefix, since remove_prefix does not check; the callers pass paths
  // that were listed by that same prefix.
  std::string_view name = path.substr(path.rfind('/') + 1);
  name.remove_prefix(prefix.size());
  return ToValidUtf8(name);
}

// A word other than these two gives nullopt, the same as a missing "mode" file, so a new kernel
// word does not fail the zone.
std::optional<bool> ParseMode(std::string_view mode) {
  if (mode == "enabled") return true;
  if (mode == "disabled") return false;
  return std::nullopt;
}

// The kernel's THERMAL_TEMP_INVALID, below absolute zero: a trip point set
// to it is disabled.
constexpr std::int64_t kInvalidTripTemp = -274000;

// trip_point_<n>_temp and _type, both optional in the ABI: a trip missing
// either file, or set to the invalid temperature, is none. Any other
// failure names its file.
Result<std::vector<TripPoint>> ReadTripPoints(const sysfs::Dir& dir) {
  // The numbers come back sorted by value, so trip 2 stands before trip 10. A name such as
  // "trip_point_0_hyst" is passed over because it lacks the suffix.
  auto indexes = sysfs::NumberedEntries(dir, "trip_point_", "_temp");
  if (!indexes) return Fail(indexes.error());
  std::vector<TripPoint> trips;
  for (const std::uint32_t index : *indexes) {
    // Kept in a named string because FilePath is given a bare pointer, which has to stay valid
    // while the path is in use.
    const std::string tempName = fmt::format("trip_point_{}_temp", index);
    const sysfs::FilePath tempPath(dir, tempName.c_str());
    auto temp = sysfs::NamingFile(
        sysfs::Optional(sysfs::ReadIntWholeAttribute(tempPath), sysfs::kMissingOrForbidden),
        tempPath);
    if (!temp) return Fail(temp.error());
    const std::string typeName = fmt::format("trip_point_{}_type", index);
    const sysfs::FilePath typePath(dir, typeName.c_str());
    auto type = sysfs::NamingFile(
        sysfs::ReadOptionalAttributeOnce(typePath, sysfs::kMissingOrForbidden), typePath);
    if (!type) return Fail(type.error());
    // The two presence tests must come before the value is dereferenced. A trip at -274000 is
    // dropped and one at -273000 is kept. The kernel's index is stored rather than the position,
    // so with trip 1 disabled the others are still labelled 0 and 2.
    if (!*temp || !*type || **temp <= kInvalidTripTemp) continue;
    trips.push_back(TripPoint{index, ToValidUtf8(**type), **temp});
  }
  return trips;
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
  // Tested on the raw text, before the UTF-8 repair, and before the other files are opened: a zone
  // that is left out costs one read and cannot fail on its temperature or trips.
  if (!types.Keeps(*type)) return std::nullopt;
  // Driver-supplied text: one odd byte must not fail the scrape.
  zone.type = ToValidUtf8(*type);
  // Required, like "type" and "temp": a missing file fails the zone, where a missing "mode" does
  // not.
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
  auto trips = ReadTripPoints(dir);
  if (!trips) return Fail(trips.error());
  zone.trips = std::move(*trips);
  return zone;
}

// The text of a stats/ file, nullopt when the kernel keeps no statistics
// for the device: no stats/ directory (CONFIG_THERMAL_STATISTICS off), or an
// empty file (the kernel answers that way while it holds none, as after a
// failed reallocation).
template <typename Read>
Result<std::optional<std::string>> ReadStatsFile(const sysfs::FilePath& path, Read read) {
  // `read` is a parameter because the two stats files need different readers. The outer Result
  // carries a failure that names the file, the inner optional says whether there are statistics.
  auto text = sysfs::NamingFile(sysfs::Optional(read(path), sysfs::kMissingOrForbidden), path);
  if (!text) return Fail(text.error());
  // Blank text has to stop here, because total_trans would otherwise reach the number parser as an
  // empty string and fail the device. The text is returned untrimmed, so a caller that needs a
  // bare number trims it.
  if (!*text || TrimSpace(**text).empty()) return std::optional<std::string>();
  return text;
}

// stats/total_trans and, when `withStateTimes`, stats/time_in_state_ms.
// The directory is optional, but a file in it that is there and fails
// fails the device, as its other attributes do.
Result<void> ReadCoolingStats(const sysfs::Dir& dir, bool withStateTimes, CoolingDevice& device) {
  const sysfs::FilePath transPath(dir, "stats/total_trans");
  auto trans = ReadStatsFile(transPath, sysfs::ReadAttributeOnce);
  if (!trans) return Fail(trans.error());
  // Without a count `transitions` stays unset, and the state times are still tried: the two files
  // are judged separately.
  if (*trans) {
    auto count = sysfs::NamingFile(ParseDecimalUint(TrimSpace(**trans)), transPath);
    if (!count) return Fail(count.error());
    device.transitions = *count;
  }
  // Leaving here keeps `stateTimes` empty, and Collect then emits no state series for the device.
  if (!withStateTimes) return Ok();
  const sysfs::FilePath timesPath(dir, "stats/time_in_state_ms");
  auto times = ReadStatsFile(timesPath, sysfs::ReadWholeAttribute);
  if (!times) return Fail(times.error());
  if (!*times) return Ok();
  auto parsed = sysfs::NamingFile(ParseCoolingStateTimes(**times), timesPath);
  if (!parsed) return Fail(parsed.error());
  device.stateTimes = std::move(*parsed);
  return Ok();
}

Result<CoolingDevice> ReadCoolingDevice(const std::string& path,
                                        const DeviceFilter& stateTimeTypes) {
  CoolingDevice device;
  device.name = NameAfterPrefix(path, kCoolingDevicePrefix);
  const sysfs::Dir dir(path);
  const sysfs::FilePath typePath(dir, "type");
  auto type = sysfs::NamingFile(sysfs::ReadAttributeOnce(typePath), typePath);
  if (!type) return Fail(type.error());
  // Unlike the zone filter, this one does not drop the device; it decides just whether the state
  // times are read. It too sees the raw type, so it has to run on `*type` and not on the repaired
  // copy.
  const bool withStateTimes = stateTimeTypes.Keeps(*type);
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
  // The stats are written straight into `device`. On a failure it may already hold the
  // transitions, which does no harm as the whole device is given up.
  if (auto stats = ReadCoolingStats(dir, withStateTimes, device); !stats) {
    return Fail(stats.error());
  }
  return device;
}

}  // namespace

// Takes lines such as "state0\t1500" and gives {0, 1500}. A line counts once its newline is there,
// so text after the last newline is not read, and empty text gives an empty list. One malformed
// line, a blank one included, fails the whole text rather than leaving a state out.
Result<std::vector<CoolingStateTime>> ParseCoolingStateTimes(std::string_view text) {
  constexpr std::string_view kStatePrefix = "state";
  std::vector<CoolingStateTime> times;
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    const std::string_view line = text.substr(0, end);
    // This moves the start of the view and not the characters, so `line` stays valid.
    text.remove_prefix(end + 1);
    const auto gap = line.find_first_of(" \t");
    if (!line.starts_with(kStatePrefix) || gap == std::string_view::npos) {
      return Fail(
          Error(fmt::format("not a \"state<n> <milliseconds>\" line: \"{}\"", ToValidUtf8(line))));
    }
    // The prefix holds no blank, so `gap` is at least 5 here and the subtraction cannot wrap. For
    // "state12 \t340" the gap is 7: the two characters from 5 on are "12", and the rest, trimmed,
    // is "340".
    auto state = ParseDecimalUint(line.substr(kStatePrefix.size(), gap - kStatePrefix.size()));
    if (!state) return Fail(state.error());
    auto milliseconds = ParseDecimalUint(TrimSpace(line.substr(gap)));
    if (!milliseconds) return Fail(milliseconds.error());
    times.push_back(CoolingStateTime{*state, *milliseconds});
  }
  return times;
}

std::vector<Result<std::optional<ThermalZone>>> ReadThermalZones(const std::string& sysRoot,
                                                                 const DeviceFilter& types,
                                                                 ReaderPool& readers) {
  // `true` asks for a digit after the prefix, which NameAfterPrefix then returns as the start of
  // the name. A directory that cannot be listed gives no paths, and so no results rather than a
  // failure. The paths are in byte order: thermal_zone10 comes before thermal_zone2.
  const auto dirs = sysfs::EntriesStartingWith(sysRoot + "/class/thermal", kZonePrefix, true);
  return readers.ReadEach<Result<std::optional<ThermalZone>>>(
      dirs.size(), [&](std::size_t i) { return ReadZone(dirs[i], types); });
}

std::vector<Result<CoolingDevice>> ReadCoolingDevices(const std::string& sysRoot,
                                                      const DeviceFilter& stateTimeTypes,
                                                      ReaderPool& readers) {
  // Zones and cooling devices share one directory, so it is listed a second time with the other
  // prefix.
  const auto dirs =
      sysfs::EntriesStartingWith(sysRoot + "/class/thermal", kCoolingDevicePrefix, true);
  return readers.ReadEach<Result<CoolingDevice>>(
      dirs.size(), [&](std::size_t i) { return ReadCoolingDevice(dirs[i], stateTimeTypes); });
}

// The label names in a descriptor must keep the order in which Collect passes the values, as
// nothing there pairs them by name.
ThermalZoneCollector::ThermalZoneCollector(std::string sysRoot, DeviceFilter zoneTypes,
                                           std::shared_ptr<ReaderPool> readers,
                                           DeviceFilter stateTimeTypes)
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
      readers_(readers ? std::move(readers) : ReaderPool::Shared()),
      stateTimeTypes_(std::move(stateTimeTypes)),
      tripPoint_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kThermalZoneTripPointMetric),
          "Trip point temperature of the zone in Celsius", {"zone", "type", "trip", "trip_type"})),
      coolingDeviceTransitions_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kCoolingDeviceTransitionsMetric),
          "Times the cooling device changed its throttle state", {"name", "type"})),
      coolingDeviceStateSeconds_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kCoolingDeviceStateSecondsMetric),
          "Time the cooling device spent in each throttle state, in seconds",
          {"name", "type", "state"})) {}

void ThermalZoneCollector::Collect(metrics::SampleSink& sink) {
  using metrics::Sample;
  if (!fs_.Found()) return;

  const auto zones = ServedDevices(ReadThermalZones(fs_.Path(), zoneTypes_, *readers_), sink);
  for (const ThermalZone& zone : zones) {
    // The cast comes before the division to keep the fraction: 45500 becomes 45.5, where integer
    // division would give 45.
    sink.Emit(
        Sample::New(zoneTemp_, static_cast<double>(zone.temp) / 1000, {zone.name, zone.type}));
  }
  const auto devices =
      ServedDevices(ReadCoolingDevices(fs_.Path(), stateTimeTypes_, *readers_), sink);
  for (const CoolingDevice& device : devices) {
    sink.Emit(Sample::New(coolingDeviceCurState_, static_cast<double>(device.curState),
                          {device.name, device.type}));
    sink.Emit(Sample::New(coolingDeviceMaxState_, static_cast<double>(device.maxState),
                          {device.name, device.type}));
  }

  // A zone with no valid trips adds nothing here. The kernel's trip number is a label, which keeps
  // two trips of the same type apart.
  for (const ThermalZone& zone : zones) {
    for (const TripPoint& trip : zone.trips) {
      sink.Emit(Sample::New(tripPoint_, static_cast<double>(trip.temp) / 1000,
                            {zone.name, zone.type, std::to_string(trip.index), trip.type}));
    }
  }
  for (const CoolingDevice& device : devices) {
    // Absent statistics give no sample, while a count of 0 is sent as 0.
    if (!device.transitions) continue;
    sink.Emit(Sample::New(coolingDeviceTransitions_, static_cast<double>(*device.transitions),
                          {device.name, device.type}));
  }
  for (const CoolingDevice& device : devices) {
    for (const CoolingStateTime& time : device.stateTimes) {
      // The state number is a label, so a device has one series per state it listed; 1500 ms in
      // state 0 is sent as 1.5 with state "0".
      sink.Emit(Sample::New(coolingDeviceStateSeconds_,
                            static_cast<double>(time.milliseconds) / 1000,
                            {device.name, device.type, std::to_string(time.state)}));
    }
  }
}

}  // namespace quillmon::collectors
