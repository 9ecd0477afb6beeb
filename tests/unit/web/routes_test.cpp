/*
 * Drives a router built by NewRouter entirely in memory and checks status, headers and body of its
 * answers. Each routing test gets a router from the fixture's Entry, which feeds it a sample
 * registry and a fixed host name, then passes a method and target to Serve and inspects the
 * response writer that comes back. Middleware steps are handed to Entry and installed before the
 * first request. The last test needs no router: it calls ValidateMetricsPath directly.
 */
#include "web/routes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/error_answer.h"
#include "http/html_escape.h"
#include "http/target.h"
#include "support/exporter_process.h"
#include "support/sample_registry.h"
#include "util/host_name.h"

namespace quillmon::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs a request through the router the way a connection does, blocking
// handlers included, and returns what it answered.
http::ResponseWriter Serve(const http::Router& router, std::string_view method,
                           std::string_view target) {
  http::Request request;
  request.method = std::string(method);
  const auto parsed = http::ParseTarget(target);
  // The parse result is dereferenced without a check, so a target given to this helper must be one
  // that ParseTarget accepts.
  request.path = parsed->path;
  request.rawQuery = parsed->rawQuery;
  // A route that reports NeedsWorker has not been run yet; running it here on the same request
  // puts its answer in the same writer, so callers need not know which kind of route they hit.
  if (router.Serve(request).outcome == http::Router::Routed::NeedsWorker) router.RunBlockingRoute(request);
  // The writer is a member, not a local variable, so returning it would copy without the explicit
  // move.
  return std::move(request.writer);
}

class RoutesTest : public ::testing::Test {
 protected:
  // Steps are installed in vector order, which the tests on step order rely on. An empty list
  // gives a router with the built-in routes alone.
  http::Router Entry(std::string metricsPath, std::vector<http::HandlerFunc> steps = {}) {
    auto router = NewRouter({.name = "quillmon",
                             .version = "1.2.3",
                             .metricsPath = std::move(metricsPath),
                             .registry = registry_,
                             .hostname = "db-07.example"});
    for (auto& step : steps) router.Use(std::move(step));
    return router;
  }

  // GoogleTest constructs a new fixture for each test, so every test starts with its own call to
  // SampleRegistry.
  std::shared_ptr<metrics::Registry> registry_ = testing::SampleRegistry();
};

// The method plays no part in these matches: DELETE /healthz answers 200 just like GET. A query is
// ignored when matching, but a trailing slash makes a different path, so /metrics?x=1 is found
// while /metrics/ is not. Unknown paths such as /index.html get a 404, not the landing page.
TEST_F(RoutesTest, RoutesExactPathsWithTheLandingPageAsCatchAll) {
  const auto entry = Entry("/metrics");
  const struct {
    std::string_view method;
    std::string_view target;
    unsigned status;
    std::string_view contentType;
  } cases[] = {
      {"GET", "/", 200, "text/html; charset=UTF-8"},
      {"POST", "/", 200, "text/html; charset=UTF-8"},
      {"GET", "/healthz", 200, "application/json"},
      {"DELETE", "/healthz", 200, "application/json"},
      {"GET", "/favicon.ico", 200, "image/x-icon"},
      {"PUT", "/favicon.ico", 200, "image/x-icon"},
      {"GET", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {"POST", "/metrics", 200, "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {"GET", "/metrics?x=1", 200,
       "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {"GET", "/overview", 200, "text/html; charset=utf-8"},
      {"POST", "/overview", 200, "text/html; charset=utf-8"},
      {"GET", "/overview?x=1", 200, "text/html; charset=utf-8"},
      {"GET", "/overview/", 404, "text/plain; charset=utf-8"},
      {"GET", "/metrics/", 404, "text/plain; charset=utf-8"},
      {"GET", "/nothing", 404, "text/plain; charset=utf-8"},
      {"GET", "/index.html", 404, "text/plain; charset=utf-8"},
      {"GET", "/healthz/x", 404, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const auto answer = Serve(entry, c.method, c.target);
    EXPECT_EQ(answer.Status(), c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.Header("Content-Type"), c.contentType) << c.method << " " << c.target;
    if (c.status == 404) {
      EXPECT_EQ(answer.Body(), "404 page not found\n") << c.target;
      EXPECT_EQ(answer.Header("X-Content-Type-Options"), "nosniff") << c.target;
    }
  }
}

TEST_F(RoutesTest, MetricsPageCarriesTheRegistrysSamples) {
  const auto answer = Serve(Entry("/metrics"), "GET", "/metrics");
  EXPECT_THAT(answer.Body(),
              HasSubstr("node_test_temp_celsius{chip=\"coretemp\",sensor=\"temp1\"} 45.5\n"));
}

// The cleaned path goes into Location with the query kept as sent, while the HTML body escapes it:
// x=1&y becomes x=1&amp;y there. A POST is redirected with an empty body. Cleaning keeps one
// trailing slash, so /metrics// leads to /metrics/, although that path has no route of its own.
TEST_F(RoutesTest, RedirectsUncleanPathsPermanently) {
  const auto entry = Entry("/metrics");
  const struct {
    std::string_view method;
    std::string_view target;
    std::string_view location;
    std::string_view body;
  } cases[] = {
      {"GET", "//healthz", "/healthz", "<a href=\"/healthz\">Moved Permanently</a>.\n\n"},
      {"GET", "/a/../metrics?x=1&y", "/metrics?x=1&y",
       "<a href=\"/metrics?x=1&amp;y\">Moved Permanently</a>.\n\n"},
      {"GET", "/./favicon.ico", "/favicon.ico",
       "<a href=\"/favicon.ico\">Moved Permanently</a>.\n\n"},
      {"POST", "//metrics", "/metrics", ""},
      {"GET", "/metrics//", "/metrics/", "<a href=\"/metrics/\">Moved Permanently</a>.\n\n"},
  };
  for (const auto& c : cases) {
    const auto answer = Serve(entry, c.method, c.target);
    EXPECT_EQ(answer.Status(), 301u) << c.target;
    EXPECT_EQ(answer.Header("Location"), c.location) << c.target;
    EXPECT_EQ(answer.Body(), c.body) << c.target;
  }
}

TEST_F(RoutesTest, ConfiguredMetricsPathMovesThePageAndItsLink) {
  const auto entry = Entry("/stats");
  EXPECT_EQ(Serve(entry, "GET", "/stats").Status(), 200u);
  EXPECT_EQ(Serve(entry, "GET", "/metrics").Status(), 404u);
  EXPECT_THAT(Serve(entry, "GET", "/").Body(), HasSubstr("<a href=\"/stats\">Metrics</a>"));
}

TEST_F(RoutesTest, TheLandingPageLinksTheHardwareOverview) {
  const auto entry = Entry("/metrics");
  EXPECT_TRUE(testing::ContainsInOrder(
      Serve(entry, "GET", "/").Body(),
      {"<a href=\"/metrics\">Metrics</a>", "<a href=\"/healthz\">Health Check</a>",
       "<a href=\"/overview\">Hardware Overview</a>"}));
  // This heading comes from the hostname passed to NewRouter, unlike the overview's title below.
  EXPECT_THAT(Serve(entry, "GET", "/").Body(), HasSubstr("<h2 class=\"host\">db-07.example</h2>"));
  // The overview names the host as it is at each reading.
  const auto overview = Serve(entry, "GET", "/overview");
  // The expected title is built from the running machine's name, so the test holds on any host,
  // including one where HostName returns an empty string.
  const std::string host = HostName().empty() ? "unknown host" : http::HtmlText(HostName());
  EXPECT_THAT(overview.Body(),
              HasSubstr("<title>" + host + " &ndash; quillmon hardware overview</title>"));
  EXPECT_THAT(overview.Header("Content-Security-Policy").value_or(""),
              HasSubstr("default-src 'none'"));
}

// When both pages claim /overview, the metrics page wins and the landing page drops its hardware
// link, so no link promises a page that cannot be reached.
TEST_F(RoutesTest, AMetricsPageConfiguredAtTheOverviewsPathKeepsIt) {
  const auto entry = Entry("/overview");
  const auto page = Serve(entry, "GET", "/overview");
  EXPECT_EQ(page.Header("Content-Type"),
            "text/plain; version=0.0.4; charset=utf-8; escaping=underscores");
  EXPECT_THAT(page.Body(), HasSubstr("node_test_temp_celsius{"));
  const auto landing = Serve(entry, "GET", "/").Body();
  EXPECT_THAT(landing, HasSubstr("<a href=\"/overview\">Metrics</a>"));
  EXPECT_THAT(landing, Not(HasSubstr("Hardware Overview")));
}

TEST_F(RoutesTest, StepsRunInOrderAndARefusingStepEndsTheRequest) {
  std::vector<std::string> ran;
  const auto step = [&ran](std::string name) {
    // The name is captured by value because the parameter is gone by the time the step runs; the
    // list is captured by reference so all steps append to the same one.
    return [&ran, name](http::Request&) { ran.push_back(name); };
  };
  // Unlike the recording steps, this one sets the request's error and writes a response, and the
  // step after it must then not run.
  const auto refuse = [&ran](http::Request& request) {
    ran.push_back("refuse");
    request.error = Error("rate limited");
    http::WriteRateLimited(request.writer);
  };
  const auto entry = Entry("/metrics", {step("first"), refuse, step("after")});
  // The targets mix plain routes with //healthz, which would otherwise redirect. Getting 429 there
  // rather than 301 shows that steps run before path cleaning answers.
  for (const std::string_view target : {"/metrics", "/healthz", "/", "//healthz", "/overview"}) {
    // The router is reused across targets, so names left from the previous request would break the
    // comparison.
    ran.clear();
    const auto answer = Serve(entry, "GET", target);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "refuse"})) << target;
    EXPECT_EQ(answer.Status(), 429u) << target;
    EXPECT_EQ(answer.Header("Content-Type"), "text/html") << target;
    EXPECT_EQ(answer.Body(), "rate limited") << target;
  }

  const auto passing = Entry("/metrics", {step("first"), step("second")});
  ran.clear();
  EXPECT_EQ(Serve(passing, "GET", "/healthz").Status(), 200u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST_F(RoutesTest, StepsSeeTheRequest) {
  std::string seenPath;
  const auto entry = Entry("/metrics", {[&](http::Request& request) { seenPath = request.path; }});
  Serve(entry, "GET", "/healthz");
  EXPECT_EQ(seenPath, "/healthz");
}

// A trailing slash is allowed, but a relative path, dot segments, doubled slashes, a query or a
// fragment are not. The paths /, /healthz and /favicon.ico are refused because other routes hold
// them.
TEST(ValidateMetricsPathTest, RefusesPathsThatAreNotCleanRootedOrTakeAnotherRoute) {
  for (const std::string_view path : {"/metrics", "/stats", "/a/b", "/metrics/"}) {
    EXPECT_TRUE(ValidateMetricsPath(path).has_value()) << path;
  }
  for (const std::string_view path :
       {"", "metrics", "/", "/healthz", "/favicon.ico", "/metrics/../x", "//m", "/a//b", "/a/./b",
        "/m/..", "/metrics?x=1", "/metrics#top"}) {
    const auto valid = ValidateMetricsPath(path);
    // A fatal assertion stops the test here, so error() is not read from a result that holds no
    // error.
    ASSERT_FALSE(valid.has_value()) << path;
    EXPECT_THAT(valid.error().Message(), HasSubstr("invalid metrics path")) << path;
  }
}

}  // namespace
}  // namespace quillmon::web
