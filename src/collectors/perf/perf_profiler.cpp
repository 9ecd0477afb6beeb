/*
 * Opens, enables and reads independent counters of one kind on one CPU. Open comes first, then
 * Start, because CountingAttr creates events disabled; after that Read can be repeated. A refused
 * open is dropped silently, a failed enable is reported, and the caller decides whether a failed
 * read matters.
 */
#include "collectors/perf/perf_profiler.h"

#include <array>
#include <cstring>
#include <string>

namespace quillmon::perf {

perf_event_attr CountingAttr(std::uint32_t type, std::uint64_t config) {
  perf_event_attr attr;
  // The kernel rejects an attribute with reserved bits set, so whatever is not assigned below must
  // be zero.
  std::memset(&attr, 0, sizeof attr);
  attr.type = type;
  attr.size = 128;
  attr.config = config;
  attr.sample_type = PERF_SAMPLE_IDENTIFIER;
  // These two times follow the value in each read, which fixes the three-word buffer in Read.
  attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
  attr.disabled = 1;
  attr.inherit = 1;
  attr.exclude_hv = 1;
  return attr;
}

PerfProfiler PerfProfiler::Open(const PerfEventSource& source, PerfKind kind,
                                const std::vector<std::uint64_t>& selection, int cpu) {
  PerfProfiler profiler(source);
  for (const std::uint64_t config : selection) {
    auto fd = source.Open(CountingAttr(KernelType(kind), config), cpu, -1);
    // The config stays with its descriptor because refused events shift the positions.
    if (fd) profiler.events_.push_back({config, std::move(*fd)});
  }
  return profiler;
}

Result<void> PerfProfiler::Start() const {
  std::string failures;
  for (const Event& event : events_) {
    if (auto enabled = source_->Enable(event.fd.Get(), 0); !enabled) {
      if (!failures.empty()) failures += "; ";
      failures += enabled.error().Message();
    }
  }
  if (!failures.empty()) return Fail(Error(failures));
  return Ok();
}

Result<std::vector<PerfProfiler::Reading>> PerfProfiler::Read(bool failOnError) const {
  std::vector<Reading> readings;
  readings.reserve(events_.size());
  std::optional<Error> firstError;
  // value, time enabled, time running
  std::array<std::uint64_t, 3> buffer{};
  for (const Event& event : events_) {
    auto read = source_->Read(event.fd.Get(), std::as_writable_bytes(std::span(buffer)));
    if (!read) {
      if (!firstError) firstError = read.error();
      continue;
    }
    readings.push_back({event.config, buffer[0]});
  }
  if (failOnError && firstError) return Fail(*firstError);
  return readings;
}

}  // namespace quillmon::perf
