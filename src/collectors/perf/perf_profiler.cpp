/*
 * Opens performance counters for one event kind on one CPU, starts them and reads them a group at
 * a time. Open runs Add for each config, which fills groups_; Start and Read then walk groups_
 * without changing it. Events are created stopped, so nothing is counted until Start has run. Add
 * stores the kernel's id with each event, and Read uses it to match the counts in a group's buffer
 * to their configs.
 */
#include "collectors/perf/perf_profiler.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace quillmon::perf {
namespace {

// A group read: the member count, time enabled, time running, then a count
// and an id per member.
constexpr std::size_t kGroupHeaderWords = 3;
constexpr std::size_t kWordsPerMember = 2;

}  // namespace

perf_event_attr CountingAttr(std::uint32_t type, std::uint64_t config) {
  perf_event_attr attr;
  // Clears the reserved fields too; the kernel refuses an attr in which they are not zero.
  std::memset(&attr, 0, sizeof attr);
  attr.type = type;
  attr.size = 128;
  attr.config = config;
  attr.sample_type = PERF_SAMPLE_IDENTIFIER;
  attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING |
                     PERF_FORMAT_GROUP | PERF_FORMAT_ID;
  attr.disabled = 1;
  attr.inherit = 1;
  attr.exclude_hv = 1;
  return attr;
}

void PerfProfiler::Add(PerfKind kind, std::uint64_t config, int cpu) {
  const perf_event_attr attr = CountingAttr(KernelType(kind), config);
  Result<UniqueFd> fd = Fail(Error("no group to join"));
  // Only the newest group is tried. The error set above stands when there is no group yet, so the
  // first event goes straight to opening as a leader.
  if (!groups_.empty()) fd = source_->Open(attr, cpu, groups_.back().events.front().fd.Get());
  const bool joined = fd.has_value();
  if (!joined) fd = source_->Open(attr, cpu, -1);
  if (!fd) return;
  // Without its id the event's count could not be told apart in the
  // group's read.
  const auto id = source_->Id(fd->Get());
  if (!id) return;
  if (!joined) groups_.emplace_back();
  groups_.back().events.push_back({config, *id, std::move(*fd)});
}

PerfProfiler PerfProfiler::Open(const PerfEventSource& source, PerfKind kind,
                                const std::vector<std::uint64_t>& selection, int cpu) {
  PerfProfiler profiler(source);
  for (const std::uint64_t config : selection) profiler.Add(kind, config, cpu);
  return profiler;
}

std::size_t PerfProfiler::EventCount() const {
  std::size_t count = 0;
  for (const Group& group : groups_) count += group.events.size();
  return count;
}

Result<void> PerfProfiler::Start() const {
  std::string failures;
  for (const Group& group : groups_) {
    for (const Event& event : group.events) {
      // With 0 as the argument only this one event is enabled, not its group, so every member
      // needs its own call.
      if (auto enabled = source_->Enable(event.fd.Get(), 0); !enabled) {
        if (!failures.empty()) failures += "; ";
        failures += enabled.error().Message();
      }
    }
  }
  if (!failures.empty()) return Fail(Error(failures));
  return Ok();
}

Result<std::vector<PerfProfiler::Reading>> PerfProfiler::Read(bool failOnError) const {
  std::vector<Reading> readings;
  readings.reserve(EventCount());
  std::optional<Error> firstError;
  std::vector<std::uint64_t> words;
  for (const Group& group : groups_) {
    // Three events need 3 + 2 * 3 = 9 words. Zeroing them for each group keeps the previous
    // group's counts from being taken for this one's.
    words.assign(kGroupHeaderWords + kWordsPerMember * group.events.size(), 0);
    auto read =
        source_->Read(group.events.front().fd.Get(), std::as_writable_bytes(std::span(words)));
    if (!read) {
      if (!firstError) firstError = read.error();
      continue;
    }
    // The count comes from the read, so it is capped to what the buffer has room for.
    const std::size_t members = std::min<std::uint64_t>(words[0], group.events.size());
    for (const Event& event : group.events) {
      for (std::size_t m = 0; m < members; ++m) {
        const std::size_t at = kGroupHeaderWords + kWordsPerMember * m;
        // Member 1 has its count in word 5 and its id in word 6. An event whose id is not found
        // gives no reading.
        if (words[at + 1] != event.id) continue;
        readings.push_back({event.config, words[at]});
        break;
      }
    }
  }
  if (failOnError && firstError) return Fail(*firstError);
  return readings;
}

}  // namespace quillmon::perf
