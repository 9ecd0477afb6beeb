#pragma once

#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metrics/gatherer.h"

namespace quillmon::web {

using LabelMatch = std::pair<std::string_view, std::string_view>;

// A name's text and trailing number: "temp" and 10 for "temp10" (0 when it
// has no digits at its end).
std::pair<std::string_view, unsigned long> SplitTrailingNumber(std::string_view name);

// Names in the kernel's order: "temp2" before "temp10", "md9" before "md10".
struct NaturalLess {
  bool operator()(std::string_view a, std::string_view b) const;
};

// The value of label `name` of a series; empty when it has none.
std::string_view LabelOf(const metrics::SeriesValue& series, std::string_view name);

// Look-ups by family name and label values over one gathering, which must
// outlive the index.
class SeriesIndex {
 public:
  explicit SeriesIndex(const metrics::Gathering& gathering);

  // The series of one family in exposition order; empty when it is absent.
  std::span<const metrics::SeriesValue> Series(std::string_view family) const;
  // The value of the first series of `family` that has every label of `match`.
  std::optional<double> Value(std::string_view family,
                              std::initializer_list<LabelMatch> match) const;
  // The first series of `family` that has every label of `match`.
  const metrics::SeriesValue* Find(std::string_view family,
                                   std::initializer_list<LabelMatch> match) const;
  // The distinct values of `label` over the series of `families`, in
  // NaturalLess order.
  std::vector<std::string> LabelValues(std::initializer_list<std::string_view> families,
                                       std::string_view label) const;
  const std::vector<metrics::MetricFamily>& Families() const { return gathering_.families; }

 private:
  const metrics::Gathering& gathering_;
  std::unordered_map<std::string_view, const metrics::MetricFamily*> byName_;
};

}  // namespace quillmon::web
