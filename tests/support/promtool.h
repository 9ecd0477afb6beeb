#pragma once

#include <string>

namespace quillmon::testing {

struct PromtoolResult {
  int exitStatus = -1;
  std::string output;  // what promtool printed, both streams
};

// Runs `promtool check metrics` over an exposition text.
PromtoolResult PromtoolCheckMetrics(const std::string& exposition);

}  // namespace quillmon::testing
