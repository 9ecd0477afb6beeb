/*
 * Builds metric registries with known contents, so that what a scrape finds is predictable. Both
 * functions create descriptors, combine them with values and label values into samples, and
 * register collectors that replay those samples in their stored order.
 */
#include "support/sample_registry.h"

#include <fmt/format.h>

#include <vector>

#include "metrics/metric.h"

namespace quillmon::testing {
namespace {

using metrics::MetricDescriptor;
using metrics::MetricKind;
using metrics::Sample;

// Emits the same samples on each Collect, since the vector is not changed after construction.
class FixedCollector : public metrics::Metric {
 public:
  explicit FixedCollector(std::vector<Sample> samples) : samples_(std::move(samples)) {}
  void Collect(metrics::SampleSink& sink) override {
    for (const auto& sample : samples_) sink.Emit(sample);
  }

 private:
  std::vector<Sample> samples_;
};

}  // namespace

std::shared_ptr<metrics::Registry> SampleRegistry() {
  const auto temperature =
      MetricDescriptor::New(MetricKind::Gauge, "node_test_temp_celsius",
                            "Temperature of a test sensor.", {"chip", "sensor"});
  const auto errors = MetricDescriptor::New(MetricKind::Counter, "node_test_errors_total",
                                            "Errors counted \\ by the test\ncollector.", {"kind"});
  const auto raw =
      MetricDescriptor::New(MetricKind::Untyped, "node_test_raw", "A raw test value.", {});
  const auto info = MetricDescriptor::New(MetricKind::Gauge, "node_test_info",
                                          "Labels that need escaping.", {"vendor", "path"});
  auto registry = metrics::NewRegistry();
  // Label values follow the order of the descriptor's label names: "coretemp" is the chip, "temp1"
  // the sensor.
  registry->Register(std::make_shared<FixedCollector>(std::vector<Sample>{
      Sample::New(temperature, 45.5, {"coretemp", "temp1"}),
      Sample::New(temperature, 1e6, {"coretemp", "temp2"}),
      Sample::New(errors, 3, {"correctable"}),
      Sample::New(errors, 0.001, {"uncorrectable"}),
  }));
  registry->Register(std::make_shared<FixedCollector>(std::vector<Sample>{
      Sample::New(raw, -1),
      Sample::New(info, 1, {"ACME \"Corp\"", "C:\\dir\nnext"}),
  }));
  return registry;
}

std::shared_ptr<metrics::Registry> LargeRegistry(std::size_t count) {
  constexpr std::size_t kSeriesPerFamily = 100;
  std::vector<Sample> samples;
  samples.reserve(count);
  metrics::DescriptorPtr desc;
  for (std::size_t i = 0; i < count; ++i) {
    // Every 100th sample starts a family whose descriptor the following ones share: a count of 250
    // gives families 0, 1 and 2, the last with 50 series. As i = 0 enters here, desc is set before
    // its first use.
    if (i % kSeriesPerFamily == 0) {
      desc = MetricDescriptor::New(
          MetricKind::Gauge, fmt::format("node_bench_family_{}_celsius", i / kSeriesPerFamily),
          "A family of benchmark samples.", {"chip", "sensor"});
    }
    // The sensor label carries i itself, so label sets stay unique although chip repeats every
    // ten. For i = 70 this is chip0, temp70 and 20 + 10 = 30.
    samples.push_back(Sample::New(desc, 20.0 + static_cast<double>(i) / 7.0,
                                  {fmt::format("chip{}", i % 10), fmt::format("temp{}", i)}));
  }
  auto registry = metrics::NewRegistry();
  registry->Register(std::make_shared<FixedCollector>(std::move(samples)));
  return registry;
}

}  // namespace quillmon::testing
