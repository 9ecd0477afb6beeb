#pragma once

#include <memory>
#include <shared_mutex>
#include <vector>

#include "metrics/metric.h"

namespace quillmon::metrics {

// The ordered list of collectors. Filled once at start-up; every scrape runs
// the collectors in registration order.
class Registry {
 public:
  void Register(std::shared_ptr<Metric> metric);
  std::vector<std::shared_ptr<Metric>> GetMetrics() const;
  // Calls Collect of every registered collector, in order, on this thread.
  void Collect(SampleSink& sink) const;

 private:
  std::vector<std::shared_ptr<Metric>> metrics_;
  mutable std::shared_mutex mu_;
};

std::shared_ptr<Registry> NewRegistry();

// The process-wide registry the start-up list fills.
Registry& ProcessRegistry();
void Register(std::shared_ptr<Metric> metric);

}  // namespace quillmon::metrics
