#pragma once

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

}  // namespace quillmon::metrics
