#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "log/log_throttle.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// One collector watched: each scrape of it that left out output because of
// a failure (reported by the collector, or a sample of its own that cannot
// be served) is logged at debug level, the same error at most once a
// minute. With `emitStats` it also reports its duration and success as
// quillmon_scrape_collector_duration_seconds and
// quillmon_scrape_collector_success.
class MonitoredCollector : public metrics::Metric {
 public:
  MonitoredCollector(std::string name, std::shared_ptr<metrics::Metric> inner, bool emitStats);
  void Collect(metrics::SampleSink& sink) override;

 private:
  const std::string name_;
  const std::shared_ptr<metrics::Metric> inner_;
  const bool emitStats_;
  log::LogThrottle failureLog_{std::chrono::minutes(1)};
};

// quillmon_build_info{version,revision} = 1.
std::shared_ptr<metrics::Metric> NewBuildInfo(std::string version, std::string revision);

}  // namespace quillmon::collectors
