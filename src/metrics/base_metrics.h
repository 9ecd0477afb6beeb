#pragma once

#include <string>
#include <vector>

#include "metrics/descriptor.h"

namespace quillmon::metrics {

// The record every collector embeds as its first member: a descriptor naming
// the collector itself. It is never emitted on the metrics page.
struct baseMetrics {
  std::vector<std::string> labels;
  DescriptorPtr desc;
};

baseMetrics NewMetrics(std::string name, std::string help, std::vector<std::string> labels = {});

}  // namespace quillmon::metrics
