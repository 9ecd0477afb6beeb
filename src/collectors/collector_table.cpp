/*
 * Describes each collector in one table row: its name, whether it runs by default, its help text,
 * its own options, the metric names it serves and a function that builds it from
 * CollectorSettings. The build functions ask the settings for options by name, and the settings
 * come back to this table for the default of an option that was not given. The names in a row and
 * in its build function must therefore agree: a misspelt one compiles and quietly reads as empty
 * or off.
 */
#include "collectors/collector_table.h"

#include "collectors/cpufreq_collector.h"
#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/edac_collector.h"
#include "collectors/hwmon_collector.h"
#include "collectors/mdadm_collector.h"
#include "collectors/memory_device_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/nvme_health_collector.h"
#include "collectors/pcie_collector.h"
#include "collectors/perf/perf_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_throttle_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "collectors/watchdog_collector.h"
#include "util/duration.h"

namespace quillmon::collectors {
namespace {

// Labels that hold a path show it as the host has it, wherever its /sys is
// mounted for this process.
constexpr std::string_view kHostSysfs = "/sys";

using S = const CollectorSettings&;

// Built at its first use: start-up code in other files reads it.
const std::vector<CollectorEntry>& Table() {
  // The rows only store their build functions. None may run while the table is being built,
  // because CollectorSettings::Option reads the table again and would enter this initialisation a
  // second time.
  static const std::vector<CollectorEntry> table = {
      {"cpufreq",
       true,
       "Enable the cpufreq collector (default: enabled).",
       {},
       {"node_cpu_frequency_", "node_cpu_scaling_frequency_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // The pool is handed on as it stands, even when null. Collectors built from the same
         // settings therefore get the same pool.
         return std::make_shared<CpufreqCollector>(s.sysRoot, s.readers);
       }},
      {"dmi",
       true,
       "Enable the dmi collector (default: enabled).",
       {},
       {"node_dmi_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // Takes only the sysfs root, so this collector is given no reader pool.
         return std::make_shared<DMICollector>(s.sysRoot);
       }},
      {"drm",
       true,
       "Enable the drm collector (default: enabled).",
       {},
       {"node_drm_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<DrmCollector>(s.sysRoot, s.readers);
       }},
      {"edac",
       true,
       "Enable the edac collector (default: enabled).",
       {},
       {"node_edac_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<EdacCollector>(s.sysRoot);
       }},
      {"hwmon",
       true,
       "Enable the hwmon collector (default: enabled).",
       {
           {"collector.hwmon.chip-include",
            "Regexp of hwmon chips to report, matched against the whole chip label.", ""},
           {"collector.hwmon.chip-exclude",
            "Regexp of hwmon chips to leave out, matched against the whole chip label.", ""},
           {"collector.hwmon.sensor-include",
            "Regexp of hwmon sensors to report, matched against the whole <chip>;<sensor>.", ""},
           {"collector.hwmon.sensor-exclude",
            "Regexp of hwmon sensors to leave out, matched against the whole <chip>;<sensor>.", ""},
       },
       {"node_hwmon_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // The chip filter comes first and the sensor filter second. Both have the same type, so
         // swapping them would compile and match chip patterns against <chip>;<sensor> texts.
         return std::make_shared<HwmonCollector>(
             s.sysRoot, s.Filter("collector.hwmon.chip-include", "collector.hwmon.chip-exclude"),
             s.Filter("collector.hwmon.sensor-include", "collector.hwmon.sensor-exclude"),
             s.readers);
       }},
      {"mdadm",
       true,
       "Enable the mdadm collector (default: enabled).",
       {},
       {"node_md_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // Here the proc root comes before the sysfs root. Both are strings, so the compiler would
         // not notice a swap.
         return std::make_shared<MdadmCollector>(s.procRoot, s.sysRoot, s.readers);
       }},
      {"memory_device",
       true,
       "Enable the memory_device collector (default: enabled).",
       {{"collector.memory_device.serial",
         "Label the memory inventory with the modules' serial numbers.", "",
         OptionKind::Switch}},
       {"node_memory_device_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // A switch that is not given reads as false, so serial numbers become labels only on
         // request.
         return std::make_shared<MemoryDeviceCollector>(s.sysRoot,
                                                        s.Switch("collector.memory_device.serial"));
       }},
      {"nvme",
       true,
       "Enable the nvme collector (default: enabled).",
       {},
       {kNvmeInfoMetric},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // The row above names this collector's family by its constant and not by a shared prefix,
         // because further NVMe families belong to the nvme_health row.
         return std::make_shared<NVMeCollector>(s.sysRoot, s.readers);
       }},
      {"nvme_health",
       false,
       "Enable the nvme_health collector (default: disabled).",
       {{"collector.nvme_health.interval",
         "Shortest time between two reads of an NVMe controller's health log; scrapes in between "
         "serve the last reading.",
         "1m0s", OptionKind::Duration}},
       // The nvme collector serves node_nvme_info: its families by name.
       {kNvmeHealthUpMetric, kNvmeCriticalWarningMetric, kNvmeCriticalWarningBitMetric,
        kNvmeTemperatureCelsiusMetric, kNvmeAvailableSpareRatioMetric,
        kNvmeAvailableSpareThresholdRatioMetric, kNvmePercentageUsedRatioMetric,
        kNvmeDataReadBytesTotalMetric, kNvmeDataWrittenBytesTotalMetric,
        kNvmeHostReadCommandsTotalMetric, kNvmeHostWriteCommandsTotalMetric,
        kNvmeControllerBusySecondsTotalMetric, kNvmePowerCyclesTotalMetric,
        kNvmePowerOnSecondsTotalMetric, kNvmeUnsafeShutdownsTotalMetric,
        kNvmeMediaErrorsTotalMetric, kNvmeErrorLogEntriesTotalMetric,
        kNvmeWarningTemperatureSecondsTotalMetric, kNvmeCriticalTemperatureSecondsTotalMetric},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // Parsed with the wider syntax that also takes days and weeks. When the option is not
         // given, the row's own default "1m0s" is parsed here, giving one minute.
         const auto interval = ParseDurationWithDays(s.Option("collector.nvme_health.interval"));
         // The device directory is fixed and does not follow sysRoot. A text that does not parse
         // as a duration falls back to the constant, so the collector is still built.
         return std::make_shared<NvmeHealthCollector>(
             s.sysRoot, "/dev", interval ? *interval : kNvmeHealthDefaultInterval);
       }},
      {"pcie",
       true,
       "Enable the pcie collector (default: enabled).",
       {
           {"collector.pcie.device-include",
            "Regexp of PCI devices to report, matched against the whole address (0000:3b:00.0).",
            ""},
           {"collector.pcie.device-exclude",
            "Regexp of PCI devices to leave out, matched against the whole address.", ""},
           {"collector.pcie.class-include",
            "Regexp of PCI device classes to report, matched against the whole class (0x010802).",
            ""},
           {"collector.pcie.class-exclude",
            "Regexp of PCI device classes to leave out, matched against the whole class.", ""},
           {"collector.pcie.aer-types",
            "Also report each AER error type of each device "
            "(node_pcie_aer_error_type_errors_total).",
            "", OptionKind::Switch},
       },
       {"node_pcie_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // The device filter comes before the class filter in PcieFilters. They share a type, so
         // their order is all that keeps address patterns from being matched against classes such
         // as 0x010802.
         return std::make_shared<PcieCollector>(
             s.sysRoot,
             PcieFilters{s.Filter("collector.pcie.device-include", "collector.pcie.device-exclude"),
                         s.Filter("collector.pcie.class-include", "collector.pcie.class-exclude")},
             s.Switch("collector.pcie.aer-types"), s.readers);
       }},
      {"perf",
       true,
       "Enable the perf collector (default: enabled).",
       {},
       {"node_perf_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // The perf settings have their own struct in CollectorSettings and do not pass through
         // the options map, which is why this row lists no options. The proc root is the second
         // argument and the sysfs root the last.
         return perf::NewPerfCollector(s.perf, s.procRoot, perf::KernelPerfEvents(), std::nullopt,
                                       s.sysRoot);
       }},
      {"power_supply",
       true,
       "Enable the power_supply collector (default: enabled).",
       {{"collector.power_supply.ignored-supplies",
         "Regexp of power supplies to leave out, matched against the whole name.",
         kDefaultIgnoredSupplies}},
       {"node_power_supply_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // The empty first name means there is no include option, so only the exclude pattern is
         // looked up. Its default applies when the option is absent; an option given as empty text
         // replaces that default.
         return std::make_shared<PowerSupplyCollector>(
             s.sysRoot, s.Filter("", "collector.power_supply.ignored-supplies"), s.readers);
       }},
      {"rapl",
       true,
       "Enable the rapl collector (default: enabled).",
       {},
       {"node_rapl_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // Two roots with different uses: files are read below sysRoot, while the second is the
         // one shown in labels. With the host's tree mounted at /host/sys, reading happens there
         // and labels still start with /sys.
         return std::make_shared<RaplCollector>(s.sysRoot, std::string(kHostSysfs));
       }},
      {"thermal_throttle",
       true,
       "Enable the thermal_throttle collector (default: enabled).",
       {},
       {"node_cpu_core_throttle", "node_cpu_package_throttle"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<ThermalThrottleCollector>(s.sysRoot, s.readers);
       }},
      {"thermal_zone",
       true,
       "Enable the thermal_zone collector (default: enabled).",
       {{"collector.thermal_zone.type-exclude",
         "Regexp of thermal zone types to leave out, matched against the whole type.", ""},
        {"collector.thermal_zone.state-time-type-exclude",
         "Regexp of cooling device types whose time in each state to leave out, matched against "
         "the whole type.",
         kDefaultStateTimeExcludedTypes}},
       {"node_thermal_zone_", "node_cooling_device_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         // Two exclude filters of the same type, with the pool between them. The first is matched
         // against zone types. The last is matched against cooling device types and concerns only
         // their time in each state, so a device it matches is not left out as a whole.
         return std::make_shared<ThermalZoneCollector>(
             s.sysRoot, s.Filter("", "collector.thermal_zone.type-exclude"), s.readers,
             s.Filter("", "collector.thermal_zone.state-time-type-exclude"));
       }},
      {"watchdog",
       true,
       "Enable the watchdog collector (default: enabled).",
       {},
       {"node_watchdog_"},
       [](S s) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<WatchdogCollector>(s.sysRoot);
       }},
  };
  return table;
}

}  // namespace

// The span looks into the static table, which is const and lives until the program ends, so
// callers may keep it and its entries without copying.
std::span<const CollectorEntry> CollectorTable() {
  return Table();
}

// Returns a fresh map of each valued option and its default, of the same type as
// CollectorSettings::options. The nvme_health interval appears as "1m0s" and the hwmon patterns as
// empty texts.
std::map<std::string, std::string, std::less<>> CollectorOptionDefaults() {
  std::map<std::string, std::string, std::less<>> defaults;
  for (const CollectorEntry& entry : Table()) {
    for (const CollectorOption& option : entry.options) {
      // Switches are kept in a map of their own, where a missing name already means off, so they
      // need no default here.
      if (option.kind != OptionKind::Switch) {
        // If two rows used one option name, emplace would keep the first.
        // CollectorSettings::Option also takes the first match in table order, so the two agree.
        defaults.emplace(option.name, option.defaultValue);
      }
    }
  }
  return defaults;
}

}  // namespace quillmon::collectors
