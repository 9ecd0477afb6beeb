#include "collectors/startup.h"

#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/watchdog_collector.h"

namespace quillmon::collectors {

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  (void)perfOptions;
  registry.Register(NewDMICollector());
  registry.Register(NewDrmCollector());
  registry.Register(NewNVMeCollector());
  registry.Register(NewWatchdogCollector());
}

}  // namespace quillmon::collectors
