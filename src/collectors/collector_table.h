#pragma once

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/collector_settings.h"
#include "metrics/metric.h"

// The one list of collectors. The command line's --[no-]collector.NAME
// switches and the collectors' own options, the help text and man page,
// the "Enabled collectors" line, the collector-health names and the tests'
// lists of collectors all come from it: a collector is its source files and
// one row here.
namespace quillmon::collectors {

// What an option's value is; the command line checks it when it is parsed.
enum class OptionKind {
  Pattern,   // an RE2 pattern matched against a whole name
  Duration,  // a duration in the command line's syntax ("90s", "5m"), not negative
  Switch,    // --[no-]NAME, off unless given; no value
};

// An option a collector owns, on the command line as it is named.
struct CollectorOption {
  std::string_view name;  // "collector.hwmon.chip-include"
  std::string_view help;
  std::string_view defaultValue;  // "" for none; a switch has none
  OptionKind kind = OptionKind::Pattern;
};

struct CollectorEntry {
  std::string_view name;  // "thermal_zone": --[no-]collector.thermal_zone, the "collector" label
  bool enabledByDefault;
  std::string_view help;  // of its switch
  std::vector<CollectorOption> options;
  // The metric names it serves begin with one of these ("node_thermal_zone_").
  std::vector<std::string_view> metricPrefixes;
  // Builds the collector; reads nothing that can fail.
  std::shared_ptr<metrics::Metric> (*make)(const CollectorSettings& settings);
};

// Every collector, in the order every scrape runs them.
std::span<const CollectorEntry> CollectorTable();

// Every option of every collector but its switches, with its default
// value, by option name.
std::map<std::string, std::string, std::less<>> CollectorOptionDefaults();

}  // namespace quillmon::collectors
