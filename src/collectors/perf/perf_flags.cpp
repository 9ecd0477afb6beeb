/*
 * Works out which CPUs to count on and which tracepoints to open, from what the kernel reports and
 * from command-line text. The two CPU queries fall back to a fixed answer when the kernel gives
 * none they can use, so their callers have no error to handle. The two flag parsers do the
 * opposite: both cut their text with Split, and the first bad item ends the parse and discards
 * what was gathered so far.
 */
#include "collectors/perf/perf_flags.h"

#include <fmt/format.h>
#include <sched.h>

#include <memory>

#include "collectors/sysfs.h"
#include "util/go_quote.h"
#include "util/number_parse.h"

namespace quillmon::perf {
namespace {

// Gives one part more than there are separators, empty ones included: "a,,b" is "a", "" and "b",
// and an empty text is one empty part. The parts are views into `text`, so its characters must
// outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

std::int64_t PossibleCpuCount(const std::string& sysRoot) {
  // "0-63", or "0" on a single-CPU kernel: the highest number comes last.
  const auto possible = sysfs::ReadAttributeOnce(sysRoot + "/devices/system/cpu/possible");
  if (possible) {
    const std::string_view text = *possible;
    const auto at = text.find_last_of(",-");
    const auto last = ParseDecimalInt(at == std::string_view::npos ? text : text.substr(at + 1));
    // "0-3,8-11" leaves "11" after the last separator, so the count is 12. A number out of range
    // falls through to the fixed maximum.
    if (last && *last >= 0 && *last < kMostPossibleCpus) return *last + 1;
  }
  return kMostPossibleCpus;
}

std::vector<std::int64_t> AffinityCpus() {
  // A set sized for every CPU a kernel can have: a fixed cpu_set_t holds
  // 1024, and sched_getaffinity refuses a set smaller than the kernel's.
  const std::size_t size = CPU_ALLOC_SIZE(kMostPossibleCpus);
  const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(kMostPossibleCpus),
                                                             [](cpu_set_t* s) { CPU_FREE(s); });
  if (!set || ::sched_getaffinity(0, size, set.get()) != 0) return {0};
  std::vector<std::int64_t> cpus;
  for (std::int64_t cpu = 0; cpu < kMostPossibleCpus; ++cpu) {
    if (CPU_ISSET_S(static_cast<std::size_t>(cpu), size, set.get())) cpus.push_back(cpu);
  }
  return cpus;
}

Result<std::vector<std::int64_t>> PerfCPUFlagToCPUs(std::string_view value,
                                                    std::int64_t possibleCpus) {
  const auto invalid = [&] {
    return Fail(Error(fmt::format("invalid flag value {}", GoQuote(value))));
  };
  std::vector<std::int64_t> cpus;
  for (const std::string_view item : Split(value, ',')) {
    // A minus sign sends the item to the range branch, so a plain number is never negative here
    // and needs only the upper check.
    if (item.find('-') == std::string_view::npos) {
      auto cpu = ParseDecimalInt(item);
      if (!cpu) return Fail(cpu.error());
      if (*cpu >= possibleCpus) return invalid();
      cpus.push_back(*cpu);
      continue;
    }
    const auto stepParts = Split(item, ':');
    std::int64_t step = 1;
    if (stepParts.size() == 2) {
      auto parsed = ParseDecimalInt(stepParts[1]);
      if (!parsed) return Fail(parsed.error());
      step = *parsed;
    }
    const auto bounds = Split(stepParts[0], '-');
    if (bounds.size() != 2) return invalid();
    auto first = ParseDecimalInt(bounds[0]);
    if (!first) return Fail(first.error());
    auto last = ParseDecimalInt(bounds[1]);
    if (!last) return Fail(last.error());
    // The range would never end.
    if (step < 1) return invalid();
    for (std::int64_t cpu = *first; cpu <= *last; cpu += step) {
      // Checked on each CPU reached, not on LAST: with 64 possible CPUs, 0-70:40 gives 0 and 40
      // and is accepted.
      if (cpu >= possibleCpus) return invalid();
      cpus.push_back(cpu);
      if (*last - cpu < step) break;  // the next step would pass LAST or overflow
    }
  }
  return cpus;
}

Result<std::vector<PerfTracepoint>> PerfTracepointFlagToTracepoints(
    const std::vector<std::string>& values) {
  std::vector<PerfTracepoint> tracepoints;
  for (const std::string& value : values) {
    const auto parts = Split(value, ':');
    if (parts.size() != 2) return Fail(Error(fmt::format("invalid tracepoint config {}", value)));
    tracepoints.push_back({std::string(parts[0]), std::string(parts[1])});
  }
  return tracepoints;
}

}  // namespace quillmon::perf
