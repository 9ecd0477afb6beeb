#pragma once

#include <linux/perf_event.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quillmon::perf {

// The kernel's perf-event interface: opening an event, enabling it and
// reading its counts. Tests replace it to produce failures a host cannot.
class PerfEventSource {
 public:
  virtual ~PerfEventSource() = default;
  // perf_event_open(attr, pid -1 (all processes), cpu, groupFd, flags 0).
  virtual Result<UniqueFd> Open(const perf_event_attr& attr, int cpu, int groupFd) const;
  // PERF_EVENT_IOC_ENABLE with `flags` as its argument.
  virtual Result<void> Enable(int fd, unsigned long flags) const;
  // One read call into `buffer`; the byte count is not examined.
  virtual Result<void> Read(int fd, std::span<std::byte> buffer) const;
  // PERF_EVENT_IOC_ID: the kernel's id of the event, which names its value
  // in a group read.
  virtual Result<std::uint64_t> Id(int fd) const;
  // How many CPUs the kernel can ever have (its possible CPUs); no CPU
  // numbered at or above it can be counted.
  virtual std::int64_t PossibleCpus() const;
};

// The real system calls.
const PerfEventSource& KernelPerfEvents();

}  // namespace quillmon::perf
