// Feeds arbitrary bytes to the parser of a cooling device's
// stats/time_in_state_ms: no text may crash it, and only whole lines count.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collectors/thermal_zone_collector.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto times = quillmon::collectors::ParseCoolingStateTimes(text);
  // Each state comes from a line that ends in a newline.
  if (times && times->size() > static_cast<std::size_t>(std::ranges::count(text, '\n'))) {
    __builtin_trap();
  }
  return 0;
}
