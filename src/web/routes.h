#pragma once

#include <string>
#include <string_view>

#include "http/router.h"
#include "metrics/registry.h"
#include "util/error.h"

namespace quillmon::web {

struct RouteSettings {
  std::string name;
  std::string version;
  std::string metricsPath;
  const metrics::Registry* registry =
      nullptr;                   // gathered by the metrics page; must outlive the router
  bool continueOnError = false;  // serve what passed instead of the 500 answer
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
