#pragma once

#include <string>
#include <vector>

#include "collectors/collector_settings.h"
#include "metrics/registry.h"

namespace quillmon::collectors {

// Constructs the enabled collectors of the collector table and registers
// them in its order, the order in which every scrape runs them. A disabled
// collector is not constructed at all. Each enabled collector is watched for
// failures (and reports its health with `collectorStats`). Returns the names
// of the enabled collectors in that order.
std::vector<std::string> RegisterCollectors(metrics::Registry& registry,
                                            const CollectorSettings& settings);

}  // namespace quillmon::collectors
