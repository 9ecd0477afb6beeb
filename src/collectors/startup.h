#pragma once

#include "collectors/perf/perf_options.h"
#include "metrics/registry.h"

namespace quillmon::collectors {

// Constructs the hardware collectors and registers them, in the order in
// which every scrape runs them: DMI, DRM, EDAC, hwmon, mdadm, NVMe, perf,
// power supply, RAPL, thermal zone, watchdog.
void RegisterCollectors(metrics::Registry& registry, const perf::PerfOptions& perfOptions);

}  // namespace quillmon::collectors
