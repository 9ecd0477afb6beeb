#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "collectors/sysfs.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kWatchdogInfoMetric = "node_watchdog_info";
inline constexpr std::string_view kWatchdogBootstatusMetric = "node_watchdog_bootstatus";
inline constexpr std::string_view kWatchdogFwVersionMetric = "node_watchdog_fw_version";
inline constexpr std::string_view kWatchdogNowayoutMetric = "node_watchdog_nowayout";
inline constexpr std::string_view kWatchdogTimeleftSecondsMetric = "node_watchdog_timeleft_seconds";
inline constexpr std::string_view kWatchdogTimeoutSecondsMetric = "node_watchdog_timeout_seconds";
inline constexpr std::string_view kWatchdogPretimeoutSecondsMetric =
    "node_watchdog_pretimeout_seconds";
inline constexpr std::string_view kWatchdogAccessCs0Metric = "node_watchdog_access_cs0";

// The numeric attributes of every watchdog of class/watchdog as gauges, and
// its textual ones as labels of one information sample per watchdog. A
// watchdog with an unreadable attribute or a malformed integer is left out
// alone.
class WatchdogCollector : public metrics::Metric {
 public:
  // How many attribute files a watchdog may offer.
  static constexpr std::size_t kAttributeCount = 12;

  explicit WatchdogCollector(std::string sysRoot = "/sys");
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  // One gauge descriptor per numeric attribute, by attribute position; empty
  // at the positions of the textual attributes.
  std::array<metrics::DescriptorPtr, kAttributeCount> numericDescs_;
  metrics::DescriptorPtr watchdogInfoDesc_;
};

}  // namespace quillmon::collectors
