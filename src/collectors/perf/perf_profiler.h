#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "collectors/perf/event_tables.h"
#include "collectors/perf/perf_event_source.h"

namespace quillmon::perf {

// The events of one kind opened on one CPU. Events the kernel refused are
// simply absent. The profiler owns their descriptors.
class PerfProfiler {
 public:
  struct Reading {
    std::uint64_t config;
    std::uint64_t value;
  };

  // Opens every selected event on `cpu`, in the given (table) order.
  static PerfProfiler Open(const PerfEventSource& source, PerfKind kind,
                           const std::vector<std::uint64_t>& selection, int cpu);

  // Enables every event, each even after another failed; the failures'
  // texts are joined by "; ".
  Result<void> Start() const;

  // Reads each event once. Events that fail to read give no value; with
  // `failOnError` any failed read fails the whole reading (after every event
  // was read).
  Result<std::vector<Reading>> Read(bool failOnError) const;

  std::size_t EventCount() const { return events_.size(); }

 private:
  struct Event {
    std::uint64_t config;
    UniqueFd fd;
  };

  explicit PerfProfiler(const PerfEventSource& source) : source_(&source) {}

  const PerfEventSource* source_;
  std::vector<Event> events_;
};

// perf_event_attr for counting one event of a kind on a CPU for all processes.
perf_event_attr CountingAttr(std::uint32_t type, std::uint64_t config);

}  // namespace quillmon::perf
