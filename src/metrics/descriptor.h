#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quillmon::metrics {

struct LabelPair {
  std::string name;
  std::string value;
  friend bool operator==(const LabelPair&, const LabelPair&) = default;
};

// A label name must be non-empty UTF-8 and not begin with "__" (reserved).
bool IsValidLabelName(std::string_view name);

class MetricDescriptor;
using DescriptorPtr = std::shared_ptr<const MetricDescriptor>;

// A metric family's name, help text, variable label names and constant
// labels. Validated when made; a descriptor that fails keeps its error and
// every Sample made from it carries that error.
class MetricDescriptor {
 public:
  static DescriptorPtr New(std::string fqName, std::string help,
                           std::vector<std::string> variableLabels,
                           std::vector<LabelPair> constLabels = {});

  const std::string& Name() const { return fqName_; }
  const std::string& Help() const { return help_; }
  const std::vector<std::string>& VariableLabels() const { return variableLabels_; }
  const std::vector<LabelPair>& ConstLabels() const { return constLabels_; }
  const std::optional<Error>& Err() const { return error_; }

 private:
  MetricDescriptor(std::string fqName, std::string help, std::vector<std::string> variableLabels,
                   std::vector<LabelPair> constLabels);
  std::optional<Error> Validate() const;

  std::string fqName_;
  std::string help_;
  std::vector<std::string> variableLabels_;
  std::vector<LabelPair> constLabels_;
  std::optional<Error> error_;
};

}  // namespace quillmon::metrics
