#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "metrics/metric.h"

namespace quillmon::collectors {

// Lets the same error through at most once per interval. Safe for
// overlapping scrapes.
class RepeatLimiter {
 public:
  explicit RepeatLimiter(std::chrono::steady_clock::duration interval) : interval_(interval) {}
  bool Allow(const std::string& text, std::chrono::steady_clock::time_point now);

 private:
  const std::chrono::steady_clock::duration interval_;
  std::mutex mu_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> last_;
};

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
  RepeatLimiter logLimiter_{std::chrono::minutes(1)};
};

// quillmon_build_info{version,revision} = 1.
std::shared_ptr<metrics::Metric> NewBuildInfo(std::string version, std::string revision);

}  // namespace quillmon::collectors
