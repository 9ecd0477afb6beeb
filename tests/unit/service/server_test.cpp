#include "service/server.h"
#include "util/go_quote.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quillmon::service {
namespace {

using ::testing::HasSubstr;

TEST(NewServerTest, StartsFromTheCompiledInDefaults) {
  const auto server = NewServer("quillmon", "2.3.4", {"quillmon"});
  EXPECT_EQ(server->Name, "quillmon");
  EXPECT_EQ(server->getName(), "quillmon");
  EXPECT_EQ(server->Version, "2.3.4");
  const Config& config = server->CommonConfig;
  EXPECT_EQ(config.Address, "127.0.0.1");
  EXPECT_EQ(config.Port, 9124);
  EXPECT_EQ(config.MetricsPath, "/metrics");
  EXPECT_EQ(config.Logging.Level, "debug");
  EXPECT_EQ(config.Logging.LogPath, "/var/log/marlo-exporter/quillmon.log");
  EXPECT_EQ(config.Logging.MaxSize, "10MB");
  EXPECT_EQ(config.Logging.MaxAge, std::chrono::hours(168));
  EXPECT_EQ(server->ExporterConfig.ScrapeUri, "");
  EXPECT_FALSE(server->ExporterConfig.Insecure);
  EXPECT_EQ(server->CommandLine().config, "/etc/marlo-exporter/quillmon.yaml");
  EXPECT_FALSE(server->RunError().has_value());
}

TEST(NewServerTest, EmptyVersionBecomesOneZeroZero) {
  EXPECT_EQ(NewServer("quillmon", "", {"quillmon"})->Version, "1.0.0");
}

TEST(NewServerTest, PrintVersionLogsNameAndVersion) {
  const auto server = NewServer("quillmon", "", {"quillmon"});
  ::testing::internal::CaptureStderr();
  server->PrintVersion();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(R"(msg="quillmon version: 1.0.0\n")"));
}

TEST(ServerSetUpTest, RefusesAMetricsPathThatCannotBeServed) {
  for (const std::string path : {"", "stats", "/", "/healthz", "/favicon.ico"}) {
    const auto server = NewServer("quillmon", "", {"quillmon"});
    server->CommonConfig.MetricsPath = path;
    ::testing::internal::CaptureStderr();
    const auto setUp = server->SetUp();
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(setUp.has_value()) << path;
    EXPECT_THAT(setUp.error().Message(), HasSubstr("invalid metrics path")) << path;
    // Standard error carries key=value lines with the message quoted.
    EXPECT_THAT(log, HasSubstr("msg=" + GoQuote("SetUp error: " + setUp.error().Message())))
        << path;
  }
}

TEST(ServerExitTest, ConcurrentExitCallsCloseTheSignalOnce) {
  const auto server = NewServer("quillmon", "", {"quillmon"});
  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&server] {
      for (int j = 0; j < 100; ++j) server->Exit();
    });
  }
  // Returns only once some caller has closed the signal; later waits return
  // at once.
  server->WaitExit();
  callers.clear();
  server->WaitExit();
  server->Exit();
}

}  // namespace
}  // namespace quillmon::service
