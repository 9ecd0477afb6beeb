/*
 * Turns the settings into registered collectors by walking one fixed table, in which each row
 * pairs a name with a test of whether it is enabled and a factory. The registration loop asks the
 * test first and calls the factory only for a row it will register, so table order is both
 * registration order and the order of the returned names. Enabled collectors go into the registry
 * inside a MonitoredCollector; a disabled perf collector is the one exception to being skipped.
 */
#include "collectors/startup.h"

#include <functional>
#include <memory>

#include "collectors/collector_health.h"
#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/edac_collector.h"
#include "collectors/hwmon_collector.h"
#include "collectors/mdadm_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/perf/perf_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "collectors/watchdog_collector.h"

namespace quillmon::collectors {
namespace {

// Labels that hold a path show it as the host has it, wherever its /sys is
// mounted for this process.
constexpr std::string_view kHostSysfs = "/sys";

struct CollectorEntry {
  std::string_view name;
  std::function<bool(const CollectorSettings&)> enabled;
  // Takes the settings at call time, so the row itself holds nothing taken from them.
  std::function<std::shared_ptr<metrics::Metric>(const CollectorSettings&)> make;
};

// The table is built at the first call and kept for the process. Its lambdas capture nothing, so
// later calls with other settings can share it.
const std::vector<CollectorEntry>& Entries() {
  using S = const CollectorSettings&;
  // Row order matters: moving a row changes the order of registration and of the names handed
  // back.
  static const std::vector<CollectorEntry> entries = {
      {"dmi", [](S s) { return s.enabled.dmi; }, [](S s) { return NewDMICollector(s.sysRoot); }},
      {"drm", [](S s) { return s.enabled.drm; },
       [](S s) { return NewDrmCollector(s.sysRoot, s.readers); }},
      {"edac", [](S s) { return s.enabled.edac; }, [](S s) { return NewEdacCollector(s.sysRoot); }},
      {"hwmon", [](S s) { return s.enabled.hwmon; },
       [](S s) { return NewHwmonCollector(s.sysRoot, s.hwmonChips, s.hwmonSensors, s.readers); }},
      {"mdadm", [](S s) { return s.enabled.mdadm; },
       [](S s) { return NewMdadmCollector(s.procRoot, s.sysRoot, s.readers); }},
      {"nvme", [](S s) { return s.enabled.nvme; },
       [](S s) { return NewNVMeCollector(s.sysRoot, s.readers); }},
      {"perf", [](S s) { return !s.perf.disabled; },
       [](S s) {
         return perf::NewPerfCollector(s.perf, s.procRoot, perf::KernelPerfEvents(), std::nullopt,
                                       s.sysRoot);
       }},
      {"power_supply", [](S s) { return s.enabled.powerSupply; },
       [](S s) { return NewPowerSupplyCollector(s.sysRoot, s.powerSupplies, s.readers); }},
      {"rapl", [](S s) { return s.enabled.rapl; },
       [](S s) { return NewRaplCollector(s.sysRoot, std::string(kHostSysfs)); }},
      {"thermal_zone", [](S s) { return s.enabled.thermalZone; },
       [](S s) { return NewThermalZoneCollector(s.sysRoot, s.thermalZoneTypes, s.readers); }},
      {"watchdog", [](S s) { return s.enabled.watchdog; },
       [](S s) { return NewWatchdogCollector(s.sysRoot); }},
  };
  return entries;
}

}  // namespace

std::vector<std::string> RegisterCollectors(metrics::Registry& registry,
                                            const CollectorSettings& settings) {
  std::vector<std::string> names;
  for (const CollectorEntry& entry : Entries()) {
    // The perf collector also stands when disabled: it says so in the log
    // and reports nothing.
    const bool enabled = entry.enabled(settings);
    // This test matches the table's name text, so renaming the "perf" row would make a disabled
    // perf collector be skipped like the others.
    if (!enabled && entry.name != "perf") continue;
    if (!enabled) {
      // Registered bare, without the health wrapper, and its name is not added to the result. With
      // only dmi enabled, two collectors are registered but the result is {"dmi"}.
      registry.Register(entry.make(settings));
      continue;
    }
    registry.Register(std::make_shared<MonitoredCollector>(
        std::string(entry.name), entry.make(settings), settings.collectorStats));
    names.emplace_back(entry.name);
  }
  return names;
}

}  // namespace quillmon::collectors
