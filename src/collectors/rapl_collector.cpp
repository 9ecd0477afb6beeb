/*
 * Walks the powercap class directory and turns each zone's energy counter and power limits into
 * samples in joules, watts and seconds. Listing settles every zone's name and index first; Collect
 * then reads the counter and limits of each zone and emits only after all zones are read, so a
 * zone that fails leaves no partial set of samples. A failed listing ends the scrape, while a
 * failed zone is reported and dropped alone. Whether the zone's name becomes a label or part of
 * the energy metric's name is settled at construction.
 */
#include "collectors/rapl_collector.h"

#include <fmt/format.h>

#include <cerrno>
#include <map>
#include <string_view>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/file_read.h"
#include "util/number_parse.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

struct NameAndIndex {
  std::string name;
  std::optional<std::int64_t> index;
};

// "package-0" gives package and 0; text that is not exactly one name, a
// hyphen and a decimal number gives itself and no index.
NameAndIndex SplitZoneName(std::string_view text) {
  const auto hyphen = text.find('-');
  // A second hyphen rules out the split, so "package-0-die-1" stays whole and has no index. It
  // also means "package--1" cannot yield a negative index.
  if (hyphen != std::string_view::npos && text.find('-', hyphen + 1) == std::string_view::npos) {
    if (auto index = ParseDecimalInt(text.substr(hyphen + 1))) {
      return {std::string(text.substr(0, hyphen)), *index};
    }
  }
  return {std::string(text), std::nullopt};
}

// Letters, digits and "_" stay; every other code point, and every byte that
// is not valid UTF-8, becomes one "_".
std::string MetricNamePart(std::string_view name) {
  std::string cleaned;
  while (!name.empty()) {
    char32_t codePoint;
    const std::size_t length = DecodeUtf8(name, codePoint);
    // The length is tested first because codePoint starts uninitialised and matters only once a
    // single byte has been decoded.
    const bool keep = length == 1 && ((codePoint >= 'a' && codePoint <= 'z') ||
                                      (codePoint >= 'A' && codePoint <= 'Z') ||
                                      (codePoint >= '0' && codePoint <= '9') || codePoint == '_');
    // "package-0-die-1" becomes "package_0_die_1", and a two-byte letter such as "é" gives one
    // "_", not two.
    cleaned += keep ? static_cast<char>(codePoint) : '_';
    // A length of 0 still steps over one byte; otherwise the loop would never end on such input.
    name.remove_prefix(length == 0 ? 1 : length);
  }
  return cleaned;
}

// A constraint's name or time window that the driver cannot give: the
// powercap core answers ENODATA when the driver's getter fails, and some
// drivers have no time window at all.
constexpr int kNotGiven[] = {ENOENT, ENODATA};

// Reads the three files of one constraint. The limit must be there, while the window and name may
// be absent; any other error fails the whole constraint, and through ReadRaplLimits the zone.
Result<RaplConstraint> ReadConstraint(const sysfs::Dir& dir, std::uint32_t index) {
  RaplConstraint constraint;
  constraint.index = index;
  const std::string limitName = fmt::format("constraint_{}_power_limit_uw", index);
  // The path is given only a pointer into limitName, so the string is a named local that outlives
  // it; the same holds for the two paths below.
  const sysfs::FilePath limitPath(dir, limitName.c_str());
  auto limit = sysfs::NamingFile(sysfs::ReadUintWholeAttribute(limitPath), limitPath);
  if (!limit) return Fail(limit.error());
  constraint.powerLimitMicrowatts = *limit;
  const std::string windowName = fmt::format("constraint_{}_time_window_us", index);
  const sysfs::FilePath windowPath(dir, windowName.c_str());
  // Two layers come back: the outer Result tells whether the read failed, the inner optional
  // whether the driver gives a window. Only ENOENT and ENODATA end up as an empty optional.
  auto window = sysfs::NamingFile(
      sysfs::Optional(sysfs::ReadUintWholeAttribute(windowPath), kNotGiven), windowPath);
  if (!window) return Fail(window.error());
  constraint.timeWindowMicroseconds = *window;
  const std::string nameName = fmt::format("constraint_{}_name", index);
  const sysfs::FilePath namePath(dir, nameName.c_str());
  auto name = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(namePath, kNotGiven), namePath);
  if (!name) return Fail(name.error());
  // An empty name counts as no name, so the label falls back to the constraint's number instead of
  // being blank.
  if (*name && !(*name)->empty()) constraint.name = ToValidUtf8(**name);
  return constraint;
}

}  // namespace

Result<std::vector<Result<RaplZone>>> ListRaplZones(const std::string& sysRoot) {
  const std::string classDir = sysRoot + "/class/powercap";
  auto entries = sysfs::ListDir(classDir);
  if (!entries) return Fail(entries.error().Wrap("unable to read class/powercap"));

  std::vector<Result<RaplZone>> zones;
  // The next index for a name that comes without one.
  std::map<std::string, std::int64_t, std::less<>> nextIndex;
  for (const std::string& entry : *entries) {
    const std::string path = classDir + "/" + entry;
    const auto text = sysfs::ReadWholeAttribute({path, "name"});
    // Skipped before nextIndex is touched, so such an entry uses up no number.
    if (!text) continue;
    auto [name, index] = SplitZoneName(TrimSpace(*text));
    // Two zones both named "dram" get 0 and 1 in listing order. An explicit index moves the count
    // too: after "package-3", a bare "package" gets 4.
    if (!index) {
      const auto recorded = nextIndex.find(name);
      index = recorded == nextIndex.end() ? 0 : recorded->second;
    }
    // A zone that fails keeps its index, so the others keep theirs.
    nextIndex[name] = *index + 1;
    const std::string rangePath = path + "/max_energy_range_uj";
    auto maxRange = sysfs::NamingFile(sysfs::ReadUintWholeAttribute(rangePath), rangePath);
    if (!maxRange) {
      // The failure takes the zone's place in the list, so the caller can report it and still use
      // the zones around it.
      zones.push_back(Fail(maxRange.error()));
      continue;
    }
    // The name is moved out only here, after its last use as a key of nextIndex.
    zones.push_back(RaplZone{std::move(name), *index, path, *maxRange});
  }
  return zones;
}

Result<std::uint64_t> ReadRaplEnergy(const RaplZone& zone) {
  // The reading is returned as it stands. The kernel's counter starts again from zero once it
  // passes the zone's energy range, and nothing here makes up for that.
  const std::string path = zone.path + "/energy_uj";
  return sysfs::NamingFile(sysfs::ReadUintWholeAttribute(path), path);
}

Result<RaplLimits> ReadRaplLimits(const RaplZone& zone) {
  RaplLimits limits;
  const sysfs::Dir dir(zone.path);
  const sysfs::FilePath enabledPath(dir, "enabled");
  auto enabled = sysfs::NamingFile(
      sysfs::Optional(sysfs::ReadUintWholeAttribute(enabledPath), sysfs::kMissing), enabledPath);
  if (!enabled) return Fail(enabled.error());
  limits.enabled = *enabled;
  // The power limit file is what makes a constraint exist: "constraint_1_power_limit_uw" yields 1,
  // and the window and name are then looked up under that number. Gaps in the numbering do no
  // harm.
  auto indexes = sysfs::NumberedEntries(dir, "constraint_", "_power_limit_uw");
  if (!indexes) return Fail(indexes.error());
  for (const std::uint32_t index : *indexes) {
    auto constraint = ReadConstraint(dir, index);
    if (!constraint) return Fail(constraint.error());
    limits.constraints.push_back(std::move(*constraint));
  }
  return limits;
}

// Members are initialised in the order the class declares them, and that order matters: fs_ comes
// first because shownRoot_ and enableZoneLabel_ ask it, and enableZoneLabel_ precedes the energy
// descriptor that depends on it. That descriptor stays null when the zone label is off.
RaplCollector::RaplCollector(std::string sysRoot, std::string shownRoot)
    : fs_(std::move(sysRoot)),
      shownRoot_(shownRoot.empty() ? fs_.Path() : std::move(shownRoot)),
      enableZoneLabel_(fs_.FoundAtConstruction()),
      joulesMetricDesc_(enableZoneLabel_
                            ? metrics::MetricDescriptor::New(
                                  metrics::MetricKind::Counter, std::string(kRaplJoulesTotalMetric),
                                  "Current RAPL value in joules", {"index", "path", "rapl_zone"})
                            : nullptr),
      powerLimit_(metrics::MetricDescriptor::New(metrics::MetricKind::Gauge,
                                                 std::string(kRaplPowerLimitMetric),
                                                 "Power limit of the RAPL constraint in watts",
                                                 {"index", "path", "rapl_zone", "constraint"})),
      timeWindow_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kRaplTimeWindowMetric),
          "Time window over which the RAPL constraint averages power, in seconds",
          {"index", "path", "rapl_zone", "constraint"})),
      zoneEnabled_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kRaplZoneEnabledMetric),
          "Whether the RAPL zone's power limits are enabled", {"index", "path", "rapl_zone"})) {}

void RaplCollector::Collect(metrics::SampleSink& sink) {
  // While the root is not found, the scrape emits nothing and reports no failure.
  if (!fs_.Found()) return;
  auto zones = ListRaplZones(fs_.Path());
  if (!zones) return sink.DroppedOutput(zones.error());
  // Holds everything one zone will emit, so that emitting needs no further file reads and cannot
  // fail halfway.
  struct ReadZone {
    RaplZone zone;
    std::uint64_t microjoules;
    RaplLimits limits;
  };
  std::vector<ReadZone> read;
  for (RaplZone& zone : ServedDevices(std::move(*zones), sink)) {
    // An unreadable counter or limit leaves out its zone alone.
    const auto microjoules = ReadRaplEnergy(zone);
    if (!microjoules) {
      sink.DroppedOutput(microjoules.error());
      continue;
    }
    auto limits = ReadRaplLimits(zone);
    // The energy already read is dropped as well: a zone enters `read` with both parts or not at
    // all.
    if (!limits) {
      sink.DroppedOutput(limits.error());
      continue;
    }
    read.push_back({std::move(zone), *microjoules, std::move(*limits)});
  }
  // The energy samples of all zones go out before any limit, so the labelled energy family is not
  // broken up by the others.
  for (const ReadZone& zone : read) {
    // The division is done in double, so fractions survive: 2500000 microjoules give 2.5 joules.
    const double joules = static_cast<double>(zone.microjoules) / 1000000;
    sink.Emit(enableZoneLabel_ ? joulesMetricWithZoneLabel(zone.zone, joules)
                               : joulesMetric(zone.zone, joules));
  }
  for (const ReadZone& zone : read) emitLimits(zone.zone, zone.limits, sink);
}

void RaplCollector::emitLimits(const RaplZone& zone, const RaplLimits& limits,
                               metrics::SampleSink& sink) const {
  using metrics::Sample;
  const std::string index = std::to_string(zone.index);
  const std::string path = shownPath(zone);
  const std::string name = ToValidUtf8(zone.name);
  for (const RaplConstraint& constraint : limits.constraints) {
    // A constraint without a name is told apart by its number.
    const std::string label = constraint.name.value_or(std::to_string(constraint.index));
    // The label values are matched by position, so they must keep the descriptor's order: index,
    // path, rapl_zone, constraint.
    sink.Emit(Sample::New(powerLimit_,
                          static_cast<double>(constraint.powerLimitMicrowatts) / 1000000,
                          {index, path, name, label}));
    // Tests for presence, not for zero: a window of 0 is still emitted.
    if (constraint.timeWindowMicroseconds) {
      sink.Emit(Sample::New(timeWindow_,
                            static_cast<double>(*constraint.timeWindowMicroseconds) / 1000000,
                            {index, path, name, label}));
    }
  }
  // A disabled zone reports 0; only a zone without the flag leaves the series out.
  if (limits.enabled) {
    sink.Emit(Sample::New(zoneEnabled_, static_cast<double>(*limits.enabled), {index, path, name}));
  }
}

// May be called only when enableZoneLabel_ is set, since the descriptor is null otherwise.
metrics::Sample RaplCollector::joulesMetricWithZoneLabel(const RaplZone& zone,
                                                         double joules) const {
  return metrics::Sample::New(
      joulesMetricDesc_, joules,
      {std::to_string(zone.index), shownPath(zone), ToValidUtf8(zone.name)});
}

metrics::Sample RaplCollector::joulesMetric(const RaplZone& zone, double joules) const {
  // The metric's name depends on the zone, so a descriptor is built for each sample: "package"
  // gives node_rapl_package_joules_total. The name takes the strictly cleaned form, while the help
  // text only has to be valid UTF-8.
  auto desc = metrics::MetricDescriptor::New(
      metrics::MetricKind::Counter,
      fmt::format("node_rapl_{}_joules_total", MetricNamePart(zone.name)),
      fmt::format("Current RAPL {} value in joules", ToValidUtf8(zone.name)), {"index", "path"});
  return metrics::Sample::New(std::move(desc), joules,
                              {std::to_string(zone.index), shownPath(zone)});
}

// Swaps the root that was read for the one to show: with roots "/host/sys" and "/sys",
// "/host/sys/class/powercap/intel-rapl:0" is shown as "/sys/class/powercap/intel-rapl:0".
std::string RaplCollector::shownPath(const RaplZone& zone) const {
  // Zones are listed below the root, so their paths begin with it.
  return ToValidUtf8(shownRoot_ + zone.path.substr(fs_.Path().size()));
}

}  // namespace quillmon::collectors
