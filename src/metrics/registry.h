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
  // Calls Collect of every registered collector, in order, on this thread.
  void Collect(SampleSink& sink) const;

 private:
  std::vector<std::shared_ptr<Metric>> metrics_;
  mutable std::shared_mutex mu_;
};

std::shared_ptr<Registry> NewRegistry();

}  // namespace quillmon::metrics
