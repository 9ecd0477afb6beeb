#include "collectors/startup.h"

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

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  registry.Register(NewDMICollector());
  registry.Register(NewDrmCollector());
  registry.Register(NewEdacCollector());
  registry.Register(NewHwmonCollector());
  registry.Register(NewMdadmCollector());
  registry.Register(NewNVMeCollector());
  registry.Register(perf::NewPerfCollector(perfOptions));
  registry.Register(NewPowerSupplyCollector());
  registry.Register(NewRaplCollector());
  registry.Register(NewThermalZoneCollector());
  registry.Register(NewWatchdogCollector());
}

}  // namespace quillmon::collectors
