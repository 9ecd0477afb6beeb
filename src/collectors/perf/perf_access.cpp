/*
 * Explains why no event opened by opening one CPU clock software counter as a probe and judging
 * the error it gives; the probe's descriptor is not kept.
 */
#include "collectors/perf/perf_access.h"

#include <fmt/format.h>

#include <cerrno>

#include "collectors/perf/perf_profiler.h"
#include "collectors/sysfs.h"

namespace quillmon::perf {

std::string NoEventReason(const PerfEventSource& source, int cpu, const std::string& procRoot) {
  const auto probe =
      source.Open(CountingAttr(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CPU_CLOCK), cpu, -1);
  if (probe) return {};
  const Error& error = probe.error();
  if (!error.Is(EACCES) && !error.Is(EPERM)) {
    return fmt::format("the kernel refused every perf event: {}", error.Message());
  }
  const std::string paranoidPath = procRoot + "/sys/kernel/perf_event_paranoid";
  // The setting only adds detail, so a failed read becomes "unreadable" in the text and the
  // permission error is still reported.
  const auto paranoid = sysfs::ReadAttributeOnce(paranoidPath);
  return fmt::format(
      "permission denied ({}): counting events of all processes on a CPU needs CAP_PERFMON (or "
      "CAP_SYS_ADMIN), or {} at -1 or 0 (it is {})",
      error.Message(), paranoidPath, paranoid ? *paranoid : "unreadable");
}

}  // namespace quillmon::perf
