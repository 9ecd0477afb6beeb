/*
 * Translates the parsed options into the settings the collectors run with. Paths and switches are
 * copied over, patterns become device filters, and the number of parallel reads becomes a reader
 * pool.
 */
#include "service/collector_options.h"

#include <utility>

namespace quillmon::service {
namespace {

// A pattern that does not compile yields a default filter and no message, so patterns have to be
// checked beforehand.
collectors::DeviceFilter Filter(std::string_view include, std::string_view exclude) {
  auto filter = collectors::DeviceFilter::New(include, exclude);
  return filter ? std::move(*filter) : collectors::DeviceFilter();
}

}  // namespace

// Each call makes a new reader pool, which copies of the returned settings share.
collectors::CollectorSettings CollectorSettingsFrom(const Options& options) {
  collectors::CollectorSettings settings;
  settings.sysRoot = options.pathSysfs;
  settings.procRoot = options.pathProcfs;
  settings.enabled = options.collectors;
  settings.perf = options.perf;
  settings.hwmonChips = Filter(options.hwmonChipInclude, options.hwmonChipExclude);
  settings.hwmonSensors = Filter(options.hwmonSensorInclude, options.hwmonSensorExclude);
  settings.powerSupplies = Filter("", options.ignoredSupplies);
  settings.thermalZoneTypes = Filter("", options.thermalZoneTypeExclude);
  settings.collectorStats = options.collectorStats;
  // A negative count is refused before the server starts (ServerLimitsFrom).
  settings.readers = std::make_shared<collectors::ReaderPool>(
      options.parallelReads > 0 ? static_cast<std::size_t>(options.parallelReads)
                                : collectors::ReaderPool::DefaultFanOut());
  return settings;
}

}  // namespace quillmon::service
