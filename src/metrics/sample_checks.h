#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "metrics/sample.h"
#include "util/error.h"

namespace quillmon::metrics {

// One-line form of a sample for check messages:
// `label:<name:"chip" value:"k10temp" > gauge:<value:42 > `.
std::string DescribeSample(std::span<const LabelPair> labels, MetricKind kind, double value);

// "collected metric <quoted name> { <sample>} <problem>"
Error SampleCheckError(std::string_view metricName, std::span<const LabelPair> labels,
                       MetricKind kind, double value, std::string_view problem);

// Checks the label pairs of one sample of `metricName` (sorted by name), pair
// by pair: no name twice, no empty, non-UTF-8 or "__"-prefixed name, no value
// that is not UTF-8. Returns the first failure.
std::optional<Error> CheckLabelPairs(std::string_view metricName, std::span<const LabelPair> labels,
                                     MetricKind kind, double value);

}  // namespace quillmon::metrics
