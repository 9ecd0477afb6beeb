#pragma once

#include <array>
#include <memory>
#include <string>

#include "collectors/sysfs.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// The numeric attributes of every watchdog of class/watchdog as gauges, and
// its textual ones as labels of one information sample per watchdog. The
// class is all or nothing: one unreadable attribute or malformed integer
// hides every watchdog.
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

std::shared_ptr<WatchdogCollector> NewWatchdogCollector(std::string sysRoot = "/sys");

}  // namespace quillmon::collectors
