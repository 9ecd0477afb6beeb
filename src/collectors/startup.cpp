#include "collectors/startup.h"

#include <memory>

#include "collectors/collector_health.h"
#include "collectors/collector_table.h"

namespace quillmon::collectors {
namespace {

bool Enabled(const CollectorEntry& entry, const CollectorSettings& settings) {
  // --collector.perf.disabled switches perf off as --no-collector.perf does.
  if (entry.name == "perf" && settings.perf.disabled) return false;
  const auto given = settings.enabled.find(entry.name);
  return given != settings.enabled.end() ? given->second : entry.enabledByDefault;
}

}  // namespace

std::vector<std::string> RegisterCollectors(metrics::Registry& registry,
                                            const CollectorSettings& settings) {
  std::vector<std::string> names;
  for (const CollectorEntry& entry : CollectorTable()) {
    if (Enabled(entry, settings)) {
      registry.Register(std::make_shared<MonitoredCollector>(
          std::string(entry.name), entry.make(settings), settings.collectorStats));
      names.emplace_back(entry.name);
    } else if (entry.name == "perf") {
      // The perf collector also stands when disabled: it says so in the log
      // and reports nothing.
      CollectorSettings disabled = settings;
      disabled.perf.disabled = true;
      registry.Register(entry.make(disabled));
    }
  }
  return names;
}

}  // namespace quillmon::collectors
