#include "metrics/registry.h"

#include <mutex>

namespace quillmon::metrics {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

void Registry::Collect(SampleSink& sink) const {
  // A copy of the list, so that no lock is held while collectors read the
  // hardware.
  std::vector<std::shared_ptr<Metric>> metrics;
  {
    std::shared_lock lock(mu_);
    metrics = metrics_;
  }
  for (const auto& metric : metrics) metric->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() {
  return std::make_shared<Registry>();
}

}  // namespace quillmon::metrics
