#include "collectors/startup.h"

#include "collectors/perf/perf_collector.h"

namespace quillmon::collectors {

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  registry.Register(perf::NewPerfCollector(perfOptions));
}

}  // namespace quillmon::collectors
