// A real Prometheus server scrapes the test exporter and must store every
// series of its sample registry with the values and label texts we sent; it
// loads the project's alerting and recording rules and evaluates them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/prometheus_server.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

TEST(PrometheusTest, ScrapesAndStoresEverySampleSeries) {
  ExporterProcess exporter(
      {.binary = TEST_EXPORTER_BINARY, .args = {}, .workDir = {}, .mounts = {}});
  ASSERT_TRUE(exporter.Start());
  const auto target = exporter.WaitListening();
  ASSERT_TRUE(target.has_value()) << exporter.Stderr();

  PrometheusServer prometheus(target->port, {QUILLMON_RULES_FILE});
  ASSERT_TRUE(prometheus.Start()) << prometheus.Stderr();

  EXPECT_THAT(prometheus.QueryUntil("up", "\"value\":["),
              HasSubstr("\"job\":\"quillmon\"},\"value\":["));
  EXPECT_THAT(prometheus.QueryUntil("up", "\"1\"]"), HasSubstr("\"1\"]"));

  const struct {
    std::string query;
    std::string expected;
  } series[] = {
      {"node_test_temp_celsius",
       R"("chip":"coretemp","instance":"127.0.0.1:)" + std::to_string(target->port)},
      {"node_test_temp_celsius", R"("sensor":"temp1"},"value":[)"},
      {"node_test_temp_celsius", R"("45.5"])"},
      {"node_test_temp_celsius", R"("1000000"])"},
      {"node_test_errors_total", R"("kind":"correctable"},"value":[)"},
      {"node_test_errors_total", R"("0.001"])"},
      {"node_test_raw", R"("-1"])"},
      {"node_test_info", R"("path":"C:\\dir\nnext")"},
      {"node_test_info", R"("vendor":"ACME \"Corp\"")"},
  };
  for (const auto& s : series) {
    EXPECT_THAT(prometheus.QueryUntil(s.query, s.expected), HasSubstr(s.expected)) << s.query;
  }

  // The help and type metadata went through as well.
  HttpClient client("127.0.0.1", prometheus.Port());
  const auto metadata = client.Get("/api/v1/targets/metadata?metric=node_test_errors_total");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_THAT(metadata->body, HasSubstr(R"("type":"counter")"));
  EXPECT_THAT(metadata->body, HasSubstr(R"("help":"Errors counted \\ by the test\ncollector.")"));

  // The project's rule file loaded, and every rule in it evaluates cleanly.
  const std::size_t rules = RulesInFile(QUILLMON_RULES_FILE);
  ASSERT_GT(rules, 0u);
  const std::string loaded = prometheus.RulesUntilEvaluated(rules);
  EXPECT_THAT(loaded, HasSubstr(R"("name":"quillmon-hardware")"));
  EXPECT_THAT(loaded, HasSubstr(R"("name":"quillmon-recording")"));
  EXPECT_EQ(CountOf(loaded, R"("health":"ok")"), rules) << loaded;
  EXPECT_EQ(CountOf(loaded, R"("health":"err")"), 0u) << loaded;
}

}  // namespace
}  // namespace quillmon::testing
