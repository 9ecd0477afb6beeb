#pragma once

#include <optional>
#include <string>
#include <vector>

#include "metrics/metric.h"
#include "metrics/sample_sink.h"

namespace quillmon::testing {

// Keeps every emitted sample, in emission order, for tests to inspect.
class CollectingSink : public metrics::SampleSink {
 public:
  void Emit(metrics::Sample sample) override { samples.push_back(std::move(sample)); }
  void DroppedOutput(const Error& error) override { dropped.push_back(error); }

  // The samples of one metric name, in emission order.
  std::vector<metrics::Sample> Named(const std::string& name) const;
  // The value of the one sample with this name and exactly these labels
  // (any order); nullopt when there is none.
  std::optional<double> Value(const std::string& name,
                              std::vector<metrics::LabelPair> labels = {}) const;
  // "name{a="x",b="y"} value" per sample, in emission order: handy for
  // asserting a whole collection at once.
  std::vector<std::string> Lines() const;

  std::vector<metrics::Sample> samples;
  // The failures the collector reported, in order.
  std::vector<Error> dropped;
};

// The Lines() of one collection by `metric`.
std::vector<std::string> CollectLines(metrics::Metric& metric);

// The Lines() of one collection by a fresh collector of type `C` made from
// `args` (mostly a sysfs root): what the first scrape after start-up sees.
template <typename C, typename... Args>
std::vector<std::string> CollectLinesOf(Args... args) {
  C collector(std::move(args)...);
  return CollectLines(collector);
}

// Runs `threads` overlapping scrapes of `metric`, each collecting `rounds`
// times, and returns each thread's last collection.
std::vector<CollectingSink> CollectConcurrently(metrics::Metric& metric, int threads = 4,
                                                int rounds = 20);

}  // namespace quillmon::testing
