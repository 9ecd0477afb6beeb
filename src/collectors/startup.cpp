#include "collectors/startup.h"

#include "collectors/edac_collector.h"
#include "collectors/mdadm_collector.h"

namespace quillmon::collectors {

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  (void)perfOptions;
  registry.Register(NewEdacCollector());
  registry.Register(NewMdadmCollector());
}

}  // namespace quillmon::collectors
