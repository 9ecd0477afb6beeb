#include "metrics/registry.h"

#include <mutex>

namespace quillmon::metrics {

void Registry::Register(std::shared_ptr<Metric> metric) {
  std::unique_lock lock(mu_);
  metrics_.push_back(std::move(metric));
}

std::vector<std::shared_ptr<Metric>> Registry::GetMetrics() const {
  std::shared_lock lock(mu_);
  return metrics_;
}

void Registry::Collect(SampleSink& sink) const {
  for (const auto& metric : GetMetrics()) metric->Collect(sink);
}

std::shared_ptr<Registry> NewRegistry() {
  return std::make_shared<Registry>();
}

Registry& ProcessRegistry() {
  static Registry registry;
  return registry;
}

void Register(std::shared_ptr<Metric> metric) {
  ProcessRegistry().Register(std::move(metric));
}

}  // namespace quillmon::metrics
