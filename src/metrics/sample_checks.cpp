/*
 * Renders a sample as one line of text and builds from it, the quoted metric name and the problem
 * an error for a failed check.
 */
#include "metrics/sample_checks.h"

#include <fmt/format.h>

#include "metrics/value_format.h"
#include "util/go_quote.h"

namespace quillmon::metrics {
std::string DescribeSample(std::span<const LabelPair> labels, MetricKind kind, double value) {
  std::string out;
  for (const LabelPair& label : labels) {
    // The trailing space matters: the next label, the kind or the caller's closing brace follows
    // with no separator of its own.
    out += fmt::format("label:<name:{} value:{} > ", GoQuote(label.name), GoQuote(label.value));
  }
  out += KindName(kind);
  out += ":<value:";
  AppendValue(out, value);
  out += " > ";
  return out;
}

Error SampleCheckError(std::string_view metricName, std::span<const LabelPair> labels,
                       MetricKind kind, double value, std::string_view problem) {
  return Error(fmt::format("collected metric {} {{ {}}} {}", GoQuote(metricName),
                           DescribeSample(labels, kind, value), problem));
}

}  // namespace quillmon::metrics
