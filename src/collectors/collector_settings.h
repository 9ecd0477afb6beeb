#pragma once

#include <string>

#include "collectors/device_filter.h"
#include "collectors/perf/perf_options.h"
#include "collectors/reader_pool.h"

namespace quillmon::collectors {

// Which hardware collectors run; perf has its own "disabled" option.
struct CollectorSwitches {
  bool dmi = true;
  bool drm = true;
  bool edac = true;
  bool hwmon = true;
  bool mdadm = true;
  bool nvme = true;
  bool powerSupply = true;
  bool rapl = true;
  bool thermalZone = true;
  bool watchdog = true;
};

// Everything the start-up list needs to build the collectors.
struct CollectorSettings {
  std::string sysRoot = "/sys";
  std::string procRoot = "/proc";
  CollectorSwitches enabled;
  perf::PerfOptions perf;
  DeviceFilter hwmonChips;
  DeviceFilter hwmonSensors;  // against "<chip>;<sensor>"
  DeviceFilter powerSupplies;
  DeviceFilter thermalZoneTypes;
  // Each collector also reports its duration and success.
  bool collectorStats = false;
  // Reads the devices of a scrape in parallel; null: ReaderPool::Shared().
  std::shared_ptr<ReaderPool> readers;
};

}  // namespace quillmon::collectors
