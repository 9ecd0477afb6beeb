/*
 * Turns parsed options into the settings the collectors run with: it copies the paths and
 * per-collector values, decides for each table entry whether it is enabled, and makes a new reader
 * pool, whose size falls back to the default fan-out when the count is 0.
 */
#include "service/collector_options.h"

#include "collectors/collector_table.h"

namespace quillmon::service {

collectors::CollectorSettings CollectorSettingsFrom(const Options& options) {
  collectors::CollectorSettings settings;
  settings.sysRoot = options.pathSysfs;
  settings.procRoot = options.pathProcfs;
  for (const collectors::CollectorEntry& entry : collectors::CollectorTable()) {
    // An entry exists only for a switch that was written, so it wins both ways: a written switch
    // enables its collector even under collectorsDisableDefaults, and a negated one disables a
    // default.
    const auto given = options.collectors.find(entry.name);
    settings.enabled.emplace(entry.name,
                             given != options.collectors.end()
                                 ? given->second
                                 : entry.enabledByDefault && !options.collectorsDisableDefaults);
  }
  settings.options = options.collectorOptions;
  settings.switches = options.collectorSwitches;
  settings.perf = options.perf;
  settings.collectorStats = options.collectorStats;
  // A negative count is refused before the server starts (ServerLimitsFrom).
  settings.readers = std::make_shared<collectors::ReaderPool>(
      options.parallelReads > 0 ? static_cast<std::size_t>(options.parallelReads)
                                : collectors::ReaderPool::DefaultFanOut());
  return settings;
}

}  // namespace quillmon::service
