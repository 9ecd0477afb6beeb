#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// What /proc/<pid>/stat says about a process, in the kernel's units.
struct ProcessStat {
  std::uint64_t userTicks = 0;     // utime, clock ticks
  std::uint64_t systemTicks = 0;   // stime, clock ticks
  std::int64_t threads = 0;        // num_threads
  std::uint64_t startTicks = 0;    // start_time, clock ticks after boot
  std::uint64_t virtualBytes = 0;  // vsize
  std::int64_t residentPages = 0;  // rss
};

// Parses the one line of /proc/<pid>/stat. The command name in parentheses
// may hold spaces and parentheses itself, so the fields are counted from
// the last ")".
Result<ProcessStat> ParseProcessStat(std::string_view text);

// The boot time ("btime", seconds since the epoch) from /proc/stat.
Result<std::uint64_t> ParseBootTime(std::string_view text);

// The service's own process, in the standard Prometheus process metrics:
// process_cpu_seconds_total, process_resident_memory_bytes,
// process_virtual_memory_bytes, process_start_time_seconds and
// process_threads from <procRoot>/self/stat and <procRoot>/stat,
// process_open_fds from <procRoot>/self/fd, process_max_fds from the
// soft limit on open files. It is about this process, so the service gives
// it the real /proc, never --path.procfs. A file that cannot be read leaves
// out the series it gives, reported through DroppedOutput.
std::shared_ptr<metrics::Metric> NewProcessCollector(std::string procRoot = "/proc");

}  // namespace quillmon::collectors
