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

}  // namespace quillmon::testing
