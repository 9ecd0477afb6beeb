#pragma once

#include <string>
#include <string_view>

#include "http/request.h"
#include "metrics/gatherer.h"
#include "metrics/registry.h"

namespace quillmon::web {

// The hardware overview: a self-contained HTML page (no script, nothing
// fetched from elsewhere) over one gathering: the DMI identity, the hwmon
// chips with their limits, thermal zones, power supplies, RAID arrays, EDAC
// counts, NVMe controllers, GPUs and watchdogs; a section only where the
// gathering holds that hardware. Every text from the kernel is escaped.
// Checks that failed in the gathering are listed at the top.
std::string RenderOverview(const metrics::Gathering& gathering, std::string_view name);

// Serves the overview over one gathering of `registry`, the same gathering
// the metrics page makes. It reads the hardware, so it is routed as a
// blocking handler. `registry` must outlive the handler.
http::HandlerFunc OverviewHandler(const metrics::Registry& registry, std::string name);

}  // namespace quillmon::web
