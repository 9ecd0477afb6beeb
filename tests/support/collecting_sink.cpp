/*
 * Looks up and prints the samples a sink has gathered, and runs a metric into one or more sinks. A
 * metric's Collect() emits into the public samples vector, which the lookups then read in emission
 * order without changing it. In the concurrent helper each thread fills a sink of its own, so the
 * metric is the only object they share.
 */
#include "support/collecting_sink.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace quillmon::testing {

std::vector<metrics::Sample> CollectingSink::Named(const std::string& name) const {
  std::vector<metrics::Sample> named;
  for (const auto& sample : samples) {
    if (sample.Desc()->Name() == name) named.push_back(sample);
  }
  return named;
}

std::optional<double> CollectingSink::Value(const std::string& name,
                                            std::vector<metrics::LabelPair> labels) const {
  // The label lists are compared in order, so the caller's copy is sorted by name first: {b, a}
  // becomes {a, b}. This relies on samples keeping their labels in that order.
  std::sort(labels.begin(), labels.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  for (const auto& sample : samples) {
    if (sample.Ok() && sample.Desc()->Name() == name && sample.Labels() == labels) {
      return sample.Value();
    }
  }
  return std::nullopt;
}

std::vector<std::string> CollectLines(metrics::Metric& metric) {
  CollectingSink sink;
  metric.Collect(sink);
  return sink.Lines();
}

std::vector<std::string> CollectingSink::Lines() const {
  std::vector<std::string> lines;
  for (const auto& sample : samples) {
    if (!sample.Ok()) {
      lines.push_back("error: " + sample.Err()->Message());
      continue;
    }
    std::string labels;
    for (const auto& label : sample.Labels()) {
      labels += fmt::format("{}{}=\"{}\"", labels.empty() ? "" : ",", label.name, label.value);
    }
    lines.push_back(fmt::format("{}{}{}{} {}", sample.Desc()->Name(), labels.empty() ? "" : "{",
                                labels, labels.empty() ? "" : "}", sample.Value()));
  }
  return lines;
}

std::vector<CollectingSink> CollectConcurrently(metrics::Metric& metric, int threads, int rounds) {
  // Sized once and not grown afterwards, because the threads hold references to its elements.
  std::vector<CollectingSink> sinks(static_cast<std::size_t>(threads));
  std::vector<std::jthread> scrapes;
  for (auto& sink : sinks) {
    scrapes.emplace_back([&metric, &sink, rounds] {
      for (int round = 0; round < rounds; ++round) {
        sink.samples.clear();
        metric.Collect(sink);
      }
    });
  }
  scrapes.clear();  // joins
  return sinks;
}

}  // namespace quillmon::testing
