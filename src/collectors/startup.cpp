#include "collectors/startup.h"

#include "collectors/hwmon_collector.h"

namespace quillmon::collectors {

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  (void)perfOptions;
  registry.Register(NewHwmonCollector());
}

}  // namespace quillmon::collectors
