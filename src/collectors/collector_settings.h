#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "collectors/device_filter.h"
#include "collectors/perf/perf_options.h"
#include "collectors/reader_pool.h"

namespace quillmon::collectors {

// Everything the collector table needs to build the collectors.
struct CollectorSettings {
  std::string sysRoot = "/sys";
  std::string procRoot = "/proc";
  // By collector name; a collector not named runs as its table row says.
  std::map<std::string, bool, std::less<>> enabled;
  // The collectors' own options by name ("collector.hwmon.chip-include");
  // one not named has its table default.
  std::map<std::string, std::string, std::less<>> options;
  // The collectors' own switches by name ("collector.pcie.aer-types"); one
  // not named is off.
  std::map<std::string, bool, std::less<>> switches;
  perf::PerfOptions perf;
  // Each collector also reports its duration and success.
  bool collectorStats = false;
  // Reads the devices of a scrape in parallel; null: ReaderPool::Shared().
  std::shared_ptr<ReaderPool> readers;

  // The value of the collector option `name`, or its default.
  std::string_view Option(std::string_view name) const;
  // Whether the collector switch `name` is on.
  bool Switch(std::string_view name) const;
  // The filter of an include and an exclude option ("" for none); the
  // command line has checked both patterns, and one that does not compile
  // keeps everything.
  DeviceFilter Filter(std::string_view includeOption, std::string_view excludeOption) const;
};

}  // namespace quillmon::collectors
