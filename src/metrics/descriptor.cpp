#include "metrics/descriptor.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "metrics/name_escaping.h"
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

bool IsValidLabelName(std::string_view name) {
  return !name.empty() && IsValidUtf8(name) && !name.starts_with("__");
}

DescriptorPtr MetricDescriptor::New(MetricKind kind, std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels,
                                    std::vector<LabelPair> constLabels) {
  return DescriptorPtr(new MetricDescriptor(kind, std::move(fqName), std::move(help),
                                            std::move(variableLabels), std::move(constLabels)));
}

MetricDescriptor::MetricDescriptor(MetricKind kind, std::string fqName, std::string help,
                                   std::vector<std::string> variableLabels,
                                   std::vector<LabelPair> constLabels)
    : kind_(kind),
      fqName_(std::move(fqName)),
      help_(std::move(help)),
      variableLabels_(std::move(variableLabels)),
      constLabels_(std::move(constLabels)) {
  error_ = Validate();
  if (error_) return;
  // Sorting the names once here spares every sample its own sort.
  sortedLabels_.reserve(variableLabels_.size() + constLabels_.size());
  for (std::uint32_t i = 0; i < variableLabels_.size(); ++i) sortedLabels_.push_back({false, i});
  for (std::uint32_t i = 0; i < constLabels_.size(); ++i) sortedLabels_.push_back({true, i});
  const auto nameOf = [this](const LabelSource& source) -> const std::string& {
    return source.constant ? constLabels_[source.index].name : variableLabels_[source.index];
  };
  std::sort(sortedLabels_.begin(), sortedLabels_.end(),
            [&](const LabelSource& a, const LabelSource& b) { return nameOf(a) < nameOf(b); });
  plainLabelNames_ =
      std::all_of(sortedLabels_.begin(), sortedLabels_.end(),
                  [&](const LabelSource& s) { return IsLegacyValidName(nameOf(s)); });
}

// Stops at the first problem, looking at the metric name, then the constant labels, then the
// variable ones.
std::optional<Error> MetricDescriptor::Validate() const {
  if (fqName_.empty() || !IsValidUtf8(fqName_)) {
    return Error(fmt::format("{} is not a valid metric name", GoQuote(fqName_)));
  }
  // One set serves both lists, so a name used as a constant and as a variable label counts as a
  // duplicate.
  std::set<std::string> seen;
  const auto checkName = [&](const std::string& name) -> std::optional<Error> {
    if (!IsValidLabelName(name)) {
      return Error(fmt::format("{} is not a valid label name for metric {}", GoQuote(name),
                               GoQuote(fqName_)));
    }
    if (!seen.insert(name).second) {
      return Error(fmt::format(
          "duplicate label names in constant and variable labels for metric {}", GoQuote(fqName_)));
    }
    return std::nullopt;
  };
  for (const LabelPair& label : constLabels_) {
    if (auto error = checkName(label.name)) return error;
    // Only constant labels have their values here; those of variable labels arrive with each
    // sample.
    if (!IsValidUtf8(label.value)) {
      return Error(fmt::format("label value {} is not valid UTF-8", GoQuote(label.value)));
    }
  }
  for (const std::string& name : variableLabels_) {
    if (auto error = checkName(name)) return error;
  }
  return std::nullopt;
}

}  // namespace quillmon::metrics
