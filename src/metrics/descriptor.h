#pragma once

#include <cstdint>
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

enum class MetricKind { Counter, Gauge, Untyped };

// "counter", "gauge" or "untyped": the kind as the text format names it.
std::string_view KindName(MetricKind kind);

class MetricDescriptor;
using DescriptorPtr = std::shared_ptr<const MetricDescriptor>;

// Where one label pair of a sample comes from: the descriptor's variable
// label at `index` (its value given per sample) or its constant label there.
struct LabelSource {
  bool constant;
  std::uint32_t index;
};

// A metric family's kind, name, help text, variable label names and
// constant labels. Validated when made; a descriptor that fails keeps its
// error and every Sample made from it carries that error.
class MetricDescriptor {
 public:
  static DescriptorPtr New(MetricKind kind, std::string fqName, std::string help,
                           std::vector<std::string> variableLabels,
                           std::vector<LabelPair> constLabels = {});

  MetricKind Kind() const { return kind_; }
  const std::string& Name() const { return fqName_; }
  const std::string& Help() const { return help_; }
  const std::vector<std::string>& VariableLabels() const { return variableLabels_; }
  const std::vector<LabelPair>& ConstLabels() const { return constLabels_; }
  const std::optional<Error>& Err() const { return error_; }
  // Variable and constant labels in the order of a sample's pairs: by name,
  // byte-wise. Empty for a descriptor with an error.
  const std::vector<LabelSource>& SortedLabels() const { return sortedLabels_; }
  // Every label name is in the classic alphabet, so no escaping scheme
  // changes it and the writers can copy it as it is.
  bool PlainLabelNames() const { return plainLabelNames_; }

 private:
  MetricDescriptor(MetricKind kind, std::string fqName, std::string help,
                   std::vector<std::string> variableLabels, std::vector<LabelPair> constLabels);
  std::optional<Error> Validate() const;

  MetricKind kind_;
  std::string fqName_;
  std::string help_;
  std::vector<std::string> variableLabels_;
  std::vector<LabelPair> constLabels_;
  std::optional<Error> error_;
  std::vector<LabelSource> sortedLabels_;
  bool plainLabelNames_ = false;
};

}  // namespace quillmon::metrics
