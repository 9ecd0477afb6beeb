#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/request.h"
#include "metrics/gatherer.h"
#include "metrics/registry.h"

namespace quillmon::web {

// What the overview says of where it looks, fixed at start-up.
struct OverviewSettings {
  std::string name;  // the service's
  std::string sysfsRoot = "/sys";
  std::string procfsRoot = "/proc";
  std::vector<std::string> collectors;  // the enabled ones
};

// One reading of the hardware: the host's name and when it began.
struct OverviewReading {
  std::string hostname;
  std::chrono::system_clock::time_point time;
};

// The hardware overview: a self-contained HTML page (no script, nothing
// fetched from elsewhere) over one gathering. It leads with the host's name,
// the time of the reading and a summary of every red and amber finding,
// each linking to its row; then the DMI identity, the hwmon chips with their
// limits, thermal zones, power supplies, RAID arrays, EDAC counts, NVMe
// controllers, GPUs and watchdogs, a section only where the gathering holds
// that hardware. Without any, it names what it looked for and where. Every
// text from the kernel is escaped. Checks that failed in the gathering are
// listed at the top.
std::string RenderOverview(const metrics::Gathering& gathering, const OverviewSettings& settings,
                           const OverviewReading& reading);

// Serves the overview over one gathering of `registry`, the same gathering
// the metrics page makes. It reads the hardware, so it is routed as a
// blocking handler, and shares the registry as the metrics page does.
http::HandlerFunc OverviewHandler(std::shared_ptr<const metrics::Registry> registry,
                                  OverviewSettings settings);

}  // namespace quillmon::web
