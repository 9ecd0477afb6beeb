#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kRaplJoulesTotalMetric = "node_rapl_joules_total";
inline constexpr std::string_view kRaplPowerLimitMetric = "node_rapl_power_limit_watts";
inline constexpr std::string_view kRaplTimeWindowMetric = "node_rapl_time_window_seconds";
inline constexpr std::string_view kRaplZoneEnabledMetric = "node_rapl_zone_enabled";

struct RaplZone {
  std::string name;  // "package" for "package-0"
  std::int64_t index = 0;
  std::string path;  // <sysRoot>/class/powercap/<entry>
  std::uint64_t maxMicrojoules = 0;

  bool operator==(const RaplZone&) const = default;
};

// One power constraint of a zone, from its constraint_<index>_* files.
struct RaplConstraint {
  std::uint32_t index = 0;
  std::optional<std::string> name;  // "long_term", "short_term", "peak_power"; optional
  std::uint64_t powerLimitMicrowatts = 0;
  std::optional<std::uint64_t> timeWindowMicroseconds;  // none where the driver has none

  bool operator==(const RaplConstraint&) const = default;
};

// What limits a zone's power: its "enabled" flag and its constraints.
struct RaplLimits {
  std::optional<std::uint64_t> enabled;     // 1 or 0 as the kernel writes it; none if missing
  std::vector<RaplConstraint> constraints;  // by index

  bool operator==(const RaplLimits&) const = default;
};

// The powercap zones in entry-name order, each read or the failure that
// left it out (an energy range that cannot be read or parsed). Entries
// without a readable "name" (the control types) are passed over.
Result<std::vector<Result<RaplZone>>> ListRaplZones(const std::string& sysRoot);

// The zone's energy counter in microjoules; a failure names the file.
Result<std::uint64_t> ReadRaplEnergy(const RaplZone& zone);

// The zone's "enabled" flag and power constraints. The powercap ABI makes
// a constraint's power limit and time window mandatory and its name
// optional; a time window or name the driver cannot give (ENODATA) is
// none. Any other failure names its file.
Result<RaplLimits> ReadRaplLimits(const RaplZone& zone);

// Processor energy per RAPL zone, in joules, and the zone's power limits.
class RaplCollector : public metrics::Metric {
 public:
  // The "path" label shows a zone's directory below `shownRoot` (the root
  // itself when empty): a host's /sys mounted elsewhere is still labelled
  // with the paths the host itself has. The power-limit families always
  // carry the zone label.
  explicit RaplCollector(std::string sysRoot = "/sys", std::string shownRoot = {});
  void Collect(metrics::SampleSink& sink) override;

 private:
  metrics::Sample joulesMetricWithZoneLabel(const RaplZone& zone, double joules) const;
  metrics::Sample joulesMetric(const RaplZone& zone, double joules) const;
  std::string shownPath(const RaplZone& zone) const;
  void emitLimits(const RaplZone& zone, const RaplLimits& limits, metrics::SampleSink& sink) const;

  sysfs::Root fs_;
  const std::string shownRoot_;
  // Chosen once: a root found only after construction gets one metric name
  // per zone instead of the zone label.
  const bool enableZoneLabel_;
  const metrics::DescriptorPtr joulesMetricDesc_;
  const metrics::DescriptorPtr powerLimit_;
  const metrics::DescriptorPtr timeWindow_;
  const metrics::DescriptorPtr zoneEnabled_;
};

}  // namespace quillmon::collectors
