#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quillmon::perf {

// The most CPUs a Linux kernel can be built for.
inline constexpr std::int64_t kMostPossibleCpus = 8192;

// How many CPUs this kernel can ever have (its "possible" CPUs, numbered
// from 0); kMostPossibleCpus when the kernel does not say.
std::int64_t PossibleCpuCount(const std::string& sysRoot = "/sys");

// The numbers of the CPUs this process may run on, ascending: pinned to
// CPUs 12-14 that is {12, 13, 14}, not {0, 1, 2}. {0} when the kernel does
// not say.
std::vector<std::int64_t> AffinityCpus();

// The CPU list of collector.perf.cpus: items separated by ",", each a number
// or a range FIRST-LAST with an optional ":STEP" (0-7:2 is 0, 2, 4, 6). No
// blanks anywhere; duplicates are kept; a step below 1 is refused, and so is
// a CPU numbered `possibleCpus` or above: no list can grow without bound.
Result<std::vector<std::int64_t>> PerfCPUFlagToCPUs(std::string_view value,
                                                    std::int64_t possibleCpus = kMostPossibleCpus);

// One tracepoint named on the command line as subsystem:event.
struct PerfTracepoint {
  std::string subsystem;
  std::string event;
  std::string Label() const { return subsystem + "_" + event; }
  std::string Tracepoint() const { return subsystem + ":" + event; }
};

// Each value must hold exactly one ":"; the first bad value is the error.
Result<std::vector<PerfTracepoint>> PerfTracepointFlagToTracepoints(
    const std::vector<std::string>& values);

}  // namespace quillmon::perf
