#pragma once

#include <string>

#include "collectors/perf/perf_event_source.h"

namespace quillmon::perf {

// Why no perf event could be opened on `cpu`, for the one start-up warning:
// asks the kernel for a plain software counter and, when it refuses for lack
// of permission, names perf_event_paranoid (read below `procRoot`) and
// CAP_PERFMON. Empty when that counter opens after all.
std::string NoEventReason(const PerfEventSource& source, int cpu, const std::string& procRoot);

}  // namespace quillmon::perf
