// A real Prometheus server scrapes the test exporter and must store every
// series of its sample registry with the values and label texts we sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/exporter_process.h"
#include "support/fixture_tree.h"
#include "support/http_client.h"
#include "support/test_server.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

constexpr auto kBound = std::chrono::seconds(60);

// Queries the server's HTTP API until the answer holds `expected` or the
// bound passes; returns the last answer's body.
std::string QueryUntil(std::uint16_t port, const std::string& query, std::string_view expected) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  std::string body;
  while (std::chrono::steady_clock::now() < deadline) {
    HttpClient client("127.0.0.1", port);
    if (auto answer = client.Get("/api/v1/query?query=" + query); answer) {
      body = answer->body;
      if (body.find(expected) != std::string::npos) return body;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return body;
}

TEST(PrometheusTest, ScrapesAndStoresEverySampleSeries) {
  ExporterProcess exporter({.binary = TEST_EXPORTER_BINARY, .args = {}, .workDir = {}});
  ASSERT_TRUE(exporter.Start());
  const auto target = exporter.WaitListening();
  ASSERT_TRUE(target.has_value()) << exporter.Stderr();

  FixtureTree dir;
  dir.WriteFile("prometheus.yml",
                "global:\n"
                "  scrape_interval: 1s\n"
                "scrape_configs:\n"
                "  - job_name: quillmon\n"
                "    static_configs:\n"
                "      - targets: ['127.0.0.1:" +
                    std::to_string(target->port) + "']\n");
  dir.MakeDir("data");
  const std::uint16_t port = FreeLoopbackPort();
  ASSERT_NE(port, 0);
  ExporterProcess prometheus({.binary = "/usr/bin/prometheus",
                              .args = {"--config.file=" + dir.Path("prometheus.yml"),
                                       "--storage.tsdb.path=" + dir.Path("data"),
                                       "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                              .workDir = dir.Root()});
  ASSERT_TRUE(prometheus.Start());
  ASSERT_TRUE(prometheus.WaitForStderr("Server is ready to receive web requests.", kBound))
      << prometheus.Stderr();

  EXPECT_THAT(QueryUntil(port, "up", "\"value\":["),
              HasSubstr("\"job\":\"quillmon\"},\"value\":["));
  EXPECT_THAT(QueryUntil(port, "up", "\"1\"]"), HasSubstr("\"1\"]"));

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
    EXPECT_THAT(QueryUntil(port, s.query, s.expected), HasSubstr(s.expected)) << s.query;
  }

  // The help and type metadata went through as well.
  HttpClient client("127.0.0.1", port);
  const auto metadata = client.Get("/api/v1/targets/metadata?metric=node_test_errors_total");
  ASSERT_TRUE(metadata.has_value());
  EXPECT_THAT(metadata->body, HasSubstr(R"("type":"counter")"));
  EXPECT_THAT(metadata->body, HasSubstr(R"("help":"Errors counted \\ by the test\ncollector.")"));

  prometheus.Signal(SIGTERM);
  EXPECT_TRUE(prometheus.WaitExit(kBound).has_value());
}

}  // namespace
}  // namespace quillmon::testing
