#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kRaplJoulesTotalMetric = "node_rapl_joules_total";

struct RaplZone {
  std::string name;  // "package" for "package-0"
  std::int64_t index = 0;
  std::string path;  // <sysRoot>/class/powercap/<entry>
  std::uint64_t maxMicrojoules = 0;

  bool operator==(const RaplZone&) const = default;
};

// The powercap zones in entry-name order, each read or the failure that
// left it out (an energy range that cannot be read or parsed). Entries
// without a readable "name" (the control types) are passed over.
Result<std::vector<Result<RaplZone>>> ListRaplZones(const std::string& sysRoot);

// The zone's energy counter in microjoules; a failure names the file.
Result<std::uint64_t> ReadRaplEnergy(const RaplZone& zone);

// Processor energy per RAPL zone, in joules.
class RaplCollector : public metrics::Metric {
 public:
  // The "path" label shows a zone's directory below `shownRoot` (the root
  // itself when empty): a host's /sys mounted elsewhere is still labelled
  // with the paths the host itself has.
  explicit RaplCollector(std::string sysRoot = "/sys", std::string shownRoot = {});
  void Collect(metrics::SampleSink& sink) override;

 private:
  metrics::Sample joulesMetricWithZoneLabel(const RaplZone& zone, double joules) const;
  metrics::Sample joulesMetric(const RaplZone& zone, double joules) const;
  std::string shownPath(const RaplZone& zone) const;

  sysfs::Root fs_;
  const std::string shownRoot_;
  // Chosen once: a root found only after construction gets one metric name
  // per zone instead of the zone label.
  const bool enableZoneLabel_;
  const metrics::DescriptorPtr joulesMetricDesc_;
};

}  // namespace quillmon::collectors
