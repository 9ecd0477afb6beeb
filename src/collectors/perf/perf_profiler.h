#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "collectors/perf/event_tables.h"
#include "collectors/perf/perf_event_source.h"

namespace quillmon::perf {

// The events of one kind opened on one CPU, in event groups: the first
// event leads a group and each next one joins it, so that one read returns
// the counts of the whole group (PERF_FORMAT_GROUP, each count named by its
// event's id). An event the kernel will not add to the group (more events
// than the PMU has counters to count at once) leads a new group of its own,
// which the next events join. Events the kernel refused even alone are
// simply absent. The profiler owns their descriptors.
//
// The kinds are never mixed in one group: a group counts only while the PMU
// has all of it on counters, and software counts must not stop when the
// hardware counters are shared out.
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

  // Reads each group once, one read call per group, and gives the readings
  // in the order the events were opened. The events of a group that fails
  // to read give no value; with `failOnError` any failed read fails the
  // whole reading (after every group was read).
  Result<std::vector<Reading>> Read(bool failOnError) const;

  std::size_t EventCount() const;
  // Read calls per Read: one per group.
  std::size_t GroupCount() const { return groups_.size(); }

 private:
  struct Event {
    std::uint64_t config;
    std::uint64_t id;  // the kernel's, for the group read
    UniqueFd fd;
  };
  // events[0] leads the group.
  struct Group {
    std::vector<Event> events;
  };

  explicit PerfProfiler(const PerfEventSource& source) : source_(&source) {}

  // Opens `config` into the last group, or as the leader of a new one when
  // the kernel will not add it; the event is left out when it opens
  // neither way.
  void Add(PerfKind kind, std::uint64_t config, int cpu);

  const PerfEventSource* source_;
  std::vector<Group> groups_;
};

// perf_event_attr for counting one event of a kind on a CPU for all processes,
// read as a group: time enabled, time running, then each member's count and
// id.
perf_event_attr CountingAttr(std::uint32_t type, std::uint64_t config);

}  // namespace quillmon::perf
