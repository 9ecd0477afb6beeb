#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "metrics/descriptor.h"

namespace quillmon::metrics {

// One value of a MetricDescriptor, which gives its kind: the value and the
// label pairs sorted by label name, or the error that making it met. A
// sample with an error is still emitted; gathering records the error and
// drops the sample.
class Sample {
 public:
  // `labelValues` are the values of the descriptor's variable labels, in
  // its order; the sample keeps copies.
  static Sample New(DescriptorPtr desc, double value,
                    std::initializer_list<std::string_view> labelValues = {});
  static Sample New(DescriptorPtr desc, double value, std::span<const std::string> labelValues);

  bool Ok() const { return !error_.has_value(); }
  const std::optional<Error>& Err() const { return error_; }
  const DescriptorPtr& Desc() const { return desc_; }
  double Value() const { return value_; }
  // Variable and constant labels together, sorted by name (byte order).
  const std::vector<LabelPair>& Labels() const { return labels_; }
  // Moves the label pairs out, for a gatherer that keeps only them.
  std::vector<LabelPair> TakeLabels() && { return std::move(labels_); }

 private:
  template <typename Values>
  static Sample Make(DescriptorPtr desc, double value, const Values& labelValues);

  DescriptorPtr desc_;
  double value_ = 0;
  std::vector<LabelPair> labels_;
  std::optional<Error> error_;
};

}  // namespace quillmon::metrics
