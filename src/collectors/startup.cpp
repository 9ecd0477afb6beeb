#include "collectors/startup.h"

namespace quillmon::collectors {

void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions) {
  (void)registry;
  (void)perfOptions;
}

}  // namespace quillmon::collectors
