#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "collectors/perf/perf_event_source.h"
#include "metrics/descriptor.h"
#include "metrics/sample_sink.h"

namespace quillmon::perf {

// Counts the tracepoints named on the command line, one perf event group per
// CPU so that one read returns all of a CPU's counts.
class PerfTracepointCollector {
 public:
  // Emits the counts of one CPU's group. A failed read is logged and
  // returned.
  Result<void> UpdateCPU(std::int64_t cpu, metrics::SampleSink& sink) const;

  // The CPUs that have a group, in ascending order.
  std::vector<std::int64_t> CPUs() const;

 private:
  friend Result<std::unique_ptr<PerfTracepointCollector>> NewPerfTracepointCollector(
      const std::vector<std::string>&, const std::vector<std::int64_t>&, const std::string&,
      const PerfEventSource&, const std::string&);

  // One CPU's group: the leader first, then the other members in
  // collectionOrder.
  struct Group {
    std::vector<UniqueFd> members;
  };

  const PerfEventSource* source_ = nullptr;
  // The descriptor of each group member, in the order the tracepoints were
  // named; a tracepoint named twice shares one descriptor.
  std::vector<metrics::DescriptorPtr> memberDescs_;
  std::map<std::int64_t, Group> profilers_;
};

// Looks up each tracepoint's id under tracefs (found through
// <procRoot>/mounts; a mount point below /sys is read below `sysRoot`), opens
// one group per CPU and enables the groups. The first failure ends it and is
// returned.
Result<std::unique_ptr<PerfTracepointCollector>> NewPerfTracepointCollector(
    const std::vector<std::string>& values, const std::vector<std::int64_t>& cpus,
    const std::string& procRoot, const PerfEventSource& source,
    const std::string& sysRoot = "/sys");

}  // namespace quillmon::perf
