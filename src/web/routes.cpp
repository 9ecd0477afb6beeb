/*
 * Decides whether a metrics path can be served, and builds the exporter's router from its
 * settings. The two are separate steps: the builder registers the metrics path as given, so the
 * check has to come first. The list of links grows while routes are added and is used up when the
 * landing page is rendered, so a route that should be linked there must be added before that
 * point.
 */
#include "web/routes.h"

#include <fmt/format.h>

#include <memory>

#include "http/target.h"
#include "util/go_quote.h"
#include "web/favicon.h"
#include "web/healthz.h"
#include "web/landing_page.h"
#include "web/metrics_handler.h"
#include "web/overview_page.h"

namespace quillmon::web {
namespace {

constexpr std::string_view kOverviewPath = "/overview";

}  // namespace

Result<void> ValidateMetricsPath(std::string_view path) {
  // "/overview" does not count as taken: NewRouter gives up its own overview for it.
  const bool taken = path == "/" || path == "/healthz" || path == "/favicon.ico";
  if (!path.starts_with('/') || taken) {
    return Fail(Error(fmt::format(
        "invalid metrics path {}: it must begin with \"/\" and differ from \"/\", \"/healthz\" "
        "and \"/favicon.ico\"",
        GoQuote(path))));
  }
  // A path the router would redirect, or one that no request target can
  // name, would leave the metrics page unreachable.
  if (http::CleanPath(path) != path || path.find_first_of("?#") != std::string_view::npos) {
    // "/a//b" and "/metrics?x" both pass the test above, as they begin with "/", and are turned
    // down here.
    return Fail(Error(fmt::format(
        "invalid metrics path {}: it must be a clean path, without \"//\", \".\" or \"..\" "
        "segments, \"?\" or \"#\"",
        GoQuote(path))));
  }
  return Ok();
}

http::Router NewRouter(const RouteSettings& settings) {
  http::Router router;
  router.Handle(settings.metricsPath, MetricsHandler(settings.registry, settings.continueOnError),
                http::Router::Dispatch::Blocking);
  router.Handle("/healthz", HealthzHandler(settings.name));
  std::vector<LandingPageLink> links = {{settings.metricsPath, "Metrics"},
                                        {"/healthz", "Health Check"}};
  // A metrics page configured at the overview's path keeps it.
  if (settings.metricsPath != kOverviewPath) {
    router.Handle(std::string(kOverviewPath),
                  OverviewHandler(settings.registry, {.name = settings.name,
                                                      .sysfsRoot = settings.sysfsRoot,
                                                      .procfsRoot = settings.procfsRoot,
                                                      .collectors = settings.collectors}),
                  http::Router::Dispatch::Blocking);
    links.push_back({std::string(kOverviewPath), "Hardware Overview"});
  }
  // The router outlives this function, so its handlers own the page and the icon through shared
  // pointers. Copying a handler copies the pointer, not the rendered page.
  auto landingPage = std::make_shared<const LandingPageHandler>(
      NewLandingPage("", settings.name, links, settings.version, settings.hostname));
  router.Handle("/", [landingPage](http::Request& request) { landingPage->ServeHTTP(request); });
  auto icon = std::make_shared<const Favicon>(NewFavicon());
  router.Handle("/favicon.ico", [icon](http::Request& request) { icon->ServeHTTP(request); });
  return router;
}

}  // namespace quillmon::web
