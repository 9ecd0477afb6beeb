#pragma once

#include <memory>
#include <vector>

#include "metrics/metric.h"
#include "metrics/registry.h"

namespace quillmon::metrics {

// A collector that emits a fixed list of samples at every Collect.
class FakeCollector : public Metric {
 public:
  explicit FakeCollector(std::vector<Sample> samples) : samples_(std::move(samples)) {}
  void Collect(SampleSink& sink) override {
    for (const Sample& sample : samples_) sink.Emit(sample);
  }

 private:
  std::vector<Sample> samples_;
};

// A registry with one FakeCollector per list, registered in list order.
inline std::shared_ptr<Registry> RegistryOf(std::vector<std::vector<Sample>> collectors) {
  auto registry = NewRegistry();
  for (auto& samples : collectors) {
    registry->Register(std::make_shared<FakeCollector>(std::move(samples)));
  }
  return registry;
}

}  // namespace quillmon::metrics
