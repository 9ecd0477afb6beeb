#include "metrics/sample.h"

#include <fmt/format.h>

#include "util/go_quote.h"
#include "util/utf8.h"

namespace quillmon::metrics {

std::string_view KindName(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return "counter";
    case MetricKind::Gauge:
      return "gauge";
    case MetricKind::Untyped:
      return "untyped";
  }
  return "untyped";
}

Sample Sample::New(DescriptorPtr desc, MetricKind kind, double value,
                   std::vector<std::string> labelValues) {
  Sample sample;
  sample.kind_ = kind;
  sample.value_ = value;
  sample.desc_ = std::move(desc);
  const MetricDescriptor& d = *sample.desc_;
  if (d.Err()) {
    sample.error_ = d.Err();
    return sample;
  }
  if (labelValues.size() != d.VariableLabels().size()) {
    sample.error_ =
        Error(fmt::format("inconsistent label cardinality: expected {} label values "
                          "but got {} in {}",
                          d.VariableLabels().size(), labelValues.size(), GoQuoteList(labelValues)));
    return sample;
  }
  for (const std::string& value : labelValues) {
    if (!IsValidUtf8(value)) {
      sample.error_ = Error(fmt::format("label value {} is not valid UTF-8", GoQuote(value)));
      return sample;
    }
  }
  sample.labels_.reserve(d.SortedLabels().size());
  for (const LabelSource& source : d.SortedLabels()) {
    if (source.constant) {
      sample.labels_.push_back(d.ConstLabels()[source.index]);
    } else {
      sample.labels_.emplace_back(d.VariableLabels()[source.index],
                                  std::move(labelValues[source.index]));
    }
  }
  return sample;
}

}  // namespace quillmon::metrics
