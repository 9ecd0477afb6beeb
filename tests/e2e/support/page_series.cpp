/*
 * Picks one metric's samples out of a text exposition page, line by line, and builds the prefix
 * for finding a per-CPU sample.
 */
#include "support/page_series.h"

#include "collectors/perf/perf_flags.h"

#include <cstdlib>

namespace quillmon::testing {

std::vector<PageSample> SeriesOf(std::string_view page, std::string_view name) {
  std::vector<PageSample> samples;
  // The brace keeps "foo" from matching "foo_total{"; samples without labels are not matched.
  const std::string start = std::string(name) + "{";
  std::size_t from = 0;
  while (from < page.size()) {
    std::size_t end = page.find('\n', from);
    if (end == std::string_view::npos) end = page.size();
    const std::string_view line = page.substr(from, end - from);
    from = end + 1;
    if (!line.starts_with(start)) continue;
    // Searched from the right, since a label value may itself contain "} ".
    const std::size_t close = line.rfind("} ");
    if (close == std::string_view::npos) continue;
    // strtod needs a null-terminated string, which a view does not promise.
    const std::string value(line.substr(close + 2));
    samples.push_back({std::string(line.substr(start.size(), close - start.size())),
                       std::strtod(value.c_str(), nullptr)});
  }
  return samples;
}

std::string FirstCpuSample(std::string_view name) {
  return std::string(name) + "{cpu=\"" + std::to_string(perf::AffinityCpus().front()) + "\"} ";
}

}  // namespace quillmon::testing
