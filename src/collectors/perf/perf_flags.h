#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quillmon::perf {

// The CPU list of collector.perf.cpus: items separated by ",", each a number
// or a range FIRST-LAST with an optional ":STEP" (0-7:2 is 0, 2, 4, 6). No
// blanks anywhere; duplicates are kept; a step below 1 is refused.
Result<std::vector<std::int64_t>> perfCPUFlagToCPUs(std::string_view value);

// One tracepoint named on the command line as subsystem:event.
struct perfTracepoint {
  std::string subsystem;
  std::string event;
  std::string label() const { return subsystem + "_" + event; }
  std::string tracepoint() const { return subsystem + ":" + event; }
};

// Each value must hold exactly one ":"; the first bad value is the error.
Result<std::vector<perfTracepoint>> perfTracepointFlagToTracepoints(
    const std::vector<std::string>& values);

}  // namespace quillmon::perf
