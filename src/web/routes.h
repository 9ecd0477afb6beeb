#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/router.h"
#include "metrics/registry.h"
#include "util/error.h"

namespace quillmon::web {

struct RouteSettings {
  std::string name;
  std::string version;
  std::string metricsPath;
  // Gathered by the metrics page and the overview, which share it.
  std::shared_ptr<const metrics::Registry> registry;
  bool continueOnError = false;  // serve what passed instead of the 500 answer
  // Shown on the landing page, which is rendered once.
  std::string hostname{};
  // Where the collectors read and which are on, as the overview names them
  // when it finds no hardware.
  std::string sysfsRoot = "/sys";
  std::string procfsRoot = "/proc";
  std::vector<std::string> collectors{};
};

// The metrics path must begin with "/" and must not take the place of "/",
// "/healthz" or "/favicon.ico".
Result<void> ValidateMetricsPath(std::string_view path);

// The exporter's routes: the metrics page and the hardware overview at
// "/overview" (both gathered off the I/O thread), the health answer, the
// landing page at "/" and the icon. The landing page is rendered here, once.
// A metrics path of "/overview" leaves out the overview.
http::Router NewRouter(const RouteSettings& settings);

}  // namespace quillmon::web
