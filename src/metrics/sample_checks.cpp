#include "metrics/sample_checks.h"

#include <fmt/format.h>

#include "metrics/value_format.h"
#include "util/go_quote.h"
#include "util/utf8.h"

namespace quillmon::metrics {
std::string DescribeSample(std::span<const LabelPair> labels, MetricKind kind, double value) {
  std::string out;
  for (const LabelPair& label : labels) {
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

std::optional<Error> CheckLabelPairs(std::string_view metricName, std::span<const LabelPair> labels,
                                     MetricKind kind, double value) {
  const auto fail = [&](std::string_view problem) {
    return SampleCheckError(metricName, labels, kind, value, problem);
  };
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const LabelPair& label = labels[i];
    if (i > 0 && label.name == labels[i - 1].name) {
      return fail("has two or more labels with the same name: " + label.name);
    }
    if (!IsValidLabelName(label.name)) {
      return fail("has a label with an invalid name: " + label.name);
    }
    if (!IsValidUtf8(label.value)) {
      return fail(fmt::format("has a label named {} whose value is not utf8: {}",
                              GoQuote(label.name), GoQuote(label.value)));
    }
  }
  return std::nullopt;
}

}  // namespace quillmon::metrics
