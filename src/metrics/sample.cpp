/*
 * Builds a sample from a descriptor, a value and label values, and keeps any failure inside the
 * sample instead of returning it. Both New overloads forward to Make, which tests the descriptor's
 * error, then the label count, then UTF-8, and stops at the first failure with no labels set. Only
 * a sample that passes all three gets its label pairs.
 */
#include "metrics/sample.h"

#include <fmt/format.h>

#include "util/go_quote.h"
#include "util/utf8.h"

namespace quillmon::metrics {

template <typename Values>
Sample Sample::Make(DescriptorPtr desc, double value, const Values& labelValues) {
  Sample sample;
  sample.value_ = value;
  // The parameter is empty after this move, so the code below reads the descriptor through the
  // sample's own pointer.
  sample.desc_ = std::move(desc);
  const MetricDescriptor& d = *sample.desc_;
  if (d.Err()) {
    sample.error_ = d.Err();
    return sample;
  }
  if (labelValues.size() != d.VariableLabels().size()) {
    const std::vector<std::string_view> given(labelValues.begin(), labelValues.end());
    sample.error_ =
        Error(fmt::format("inconsistent label cardinality: expected {} label values "
                          "but got {} in {}",
                          d.VariableLabels().size(), labelValues.size(), GoQuoteList(given)));
    return sample;
  }
  for (const std::string_view labelValue : labelValues) {
    if (!IsValidUtf8(labelValue)) {
      sample.error_ = Error(fmt::format("label value {} is not valid UTF-8", GoQuote(labelValue)));
      return sample;
    }
  }
  // The count check above keeps every index of a variable label within these values, which stand
  // in declaration order while the pairs come out in sorted order.
  const auto values = labelValues.begin();
  sample.labels_.reserve(d.SortedLabels().size());
  for (const LabelSource& source : d.SortedLabels()) {
    if (source.constant) {
      sample.labels_.push_back(d.ConstLabels()[source.index]);
    } else {
      // Made in place: a pair built aside would copy both strings again.
      LabelPair& pair = sample.labels_.emplace_back();
      pair.name = d.VariableLabels()[source.index];
      pair.value = values[source.index];
    }
  }
  return sample;
}

Sample Sample::New(DescriptorPtr desc, double value,
                   std::initializer_list<std::string_view> labelValues) {
  return Make(std::move(desc), value, labelValues);
}

Sample Sample::New(DescriptorPtr desc, double value, std::span<const std::string> labelValues) {
  return Make(std::move(desc), value, labelValues);
}

}  // namespace quillmon::metrics
