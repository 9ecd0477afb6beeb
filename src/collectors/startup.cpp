#include "collectors/startup.h"

#include "collectors/edac_collector.h"

namespace quillmon::collectors {

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  (void)perfOptions;
  registry.Register(NewEdacCollector());
}

}  // namespace quillmon::collectors
