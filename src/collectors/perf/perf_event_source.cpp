/*
 * Wraps the perf system calls, turning a negative return into an error that carries errno. Open
 * hands the descriptor to the caller as an owner; the other calls borrow it.
 */
#include "collectors/perf/perf_event_source.h"

#include "collectors/perf/perf_flags.h"

#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quillmon::perf {

Result<UniqueFd> PerfEventSource::Open(const perf_event_attr& attr, int cpu, int groupFd) const {
  // Pid -1 counts all processes on the given CPU, so cpu must name a real one. A groupFd of -1
  // starts a new group; otherwise the event joins that leader.
  const long fd = ::syscall(SYS_perf_event_open, &attr, -1, cpu, groupFd, 0UL);
  if (fd < 0) return Fail(Error::System(errno));
  return UniqueFd(static_cast<int>(fd));
}

Result<void> PerfEventSource::Enable(int fd, unsigned long flags) const {
  if (::ioctl(fd, PERF_EVENT_IOC_ENABLE, flags) < 0) return Fail(Error::System(errno));
  return Ok();
}

Result<void> PerfEventSource::Read(int fd, std::span<std::byte> buffer) const {
  if (::read(fd, buffer.data(), buffer.size()) < 0) return Fail(Error::System(errno));
  return Ok();
}

Result<std::uint64_t> PerfEventSource::Id(int fd) const {
  std::uint64_t id = 0;
  if (::ioctl(fd, PERF_EVENT_IOC_ID, &id) < 0) return Fail(Error::System(errno));
  return id;
}

std::int64_t PerfEventSource::PossibleCpus() const {
  return PossibleCpuCount();
}

const PerfEventSource& KernelPerfEvents() {
  // Built on first use and kept until the program ends, so callers may hold the reference.
  static const PerfEventSource source;
  return source;
}

}  // namespace quillmon::perf
