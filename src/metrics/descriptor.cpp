#include "metrics/descriptor.h"

#include <fmt/format.h>

#include <set>

#include "util/go_quote.h"
#include "util/utf8.h"

namespace quillmon::metrics {

bool IsValidLabelName(std::string_view name) {
  return !name.empty() && IsValidUtf8(name) && !name.starts_with("__");
}

DescriptorPtr MetricDescriptor::New(std::string fqName, std::string help,
                                    std::vector<std::string> variableLabels,
                                    std::vector<LabelPair> constLabels) {
  return DescriptorPtr(new MetricDescriptor(std::move(fqName), std::move(help),
                                            std::move(variableLabels), std::move(constLabels)));
}

MetricDescriptor::MetricDescriptor(std::string fqName, std::string help,
                                   std::vector<std::string> variableLabels,
                                   std::vector<LabelPair> constLabels)
    : fqName_(std::move(fqName)),
      help_(std::move(help)),
      variableLabels_(std::move(variableLabels)),
      constLabels_(std::move(constLabels)) {
  error_ = Validate();
}

std::optional<Error> MetricDescriptor::Validate() const {
  if (fqName_.empty() || !IsValidUtf8(fqName_)) {
    return Error(fmt::format("{} is not a valid metric name", GoQuote(fqName_)));
  }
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
