#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmon::testing {

// One sample line of a text exposition page.
struct PageSample {
  std::string labels;  // the text between the braces, as written
  double value = 0;
};

// The samples of the metric `name` on a text exposition page, in page order.
std::vector<PageSample> SeriesOf(std::string_view page, std::string_view name);

// The start of the per-CPU family's sample line for the lowest-numbered CPU
// this process may run on (`name{cpu="N"} `): the exporter started from here
// counts on the same CPUs, which need not begin at 0.
std::string FirstCpuSample(std::string_view name);

}  // namespace quillmon::testing
