#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmon::perf {

enum class PerfKind { Hardware, Software, Cache };

// One countable kernel event of a kind. `optionName` is how the command line
// selects it (empty: only the all-events selection opens it); `descKey` names
// the descriptor it is reported under (empty: read, never reported).
struct PerfEventSpec {
  std::string_view optionName;
  std::uint64_t config;
  std::string_view descKey;
};

// The events of a kind in the order they are opened.
std::span<const PerfEventSpec> EventTable(PerfKind kind);

// The descriptor keys of a kind in the order its samples are emitted.
std::span<const std::string_view> ReportOrder(PerfKind kind);

// The perf_event_attr type of a kind.
std::uint32_t KernelType(PerfKind kind);

// Which events of a kind to open, as configs in table order. `names` holds
// the values of the kind's option (empty: the option was not given). Names
// that are not in the table are ignored; when none is found, every event of
// the table is chosen, except that a cache option that was not given at all
// chooses only the named cache events.
std::vector<std::uint64_t> SelectEvents(PerfKind kind, const std::vector<std::string>& names);

// A descriptor: its key, metric name and help text, in the order they are made.
struct PerfMetricSpec {
  std::string_view key;
  std::string_view name;
  std::string_view help;
};
std::span<const PerfMetricSpec> PerfMetricSpecs();

}  // namespace quillmon::perf
