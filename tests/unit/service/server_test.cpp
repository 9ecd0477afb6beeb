#include "service/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "log/logger.h"
#include "support/fixture_tree.h"
#include "util/file_read.h"

namespace quillmon::service {
namespace {

using ::testing::HasSubstr;

TEST(NewServerTest, StartsFromTheCompiledInDefaults) {
  const auto server = NewServer("quillmon", "2.3.4", {"quillmon"});
  EXPECT_EQ(server->name, "quillmon");
  EXPECT_EQ(server->version, "2.3.4");
  const Config& config = server->config;
  EXPECT_EQ(config.address, "127.0.0.1");
  EXPECT_EQ(config.port, 9124);
  EXPECT_EQ(config.metricsPath, "/metrics");
  EXPECT_EQ(config.logging.level, "debug");
  EXPECT_EQ(config.logging.logPath, "/var/log/marlo-exporter/quillmon.log");
  EXPECT_EQ(config.logging.maxSize, "10MB");
  EXPECT_EQ(config.logging.maxAge, std::chrono::hours(168));
  EXPECT_EQ(server->CommandLine().config, "/etc/marlo-exporter/quillmon.yaml");
  EXPECT_FALSE(server->RunError().has_value());
}

TEST(NewServerTest, EmptyVersionBecomesOneZeroZero) {
  EXPECT_EQ(NewServer("quillmon", "", {"quillmon"})->version, "1.0.0");
}

TEST(NewServerTest, PrintVersionLogsNameAndVersion) {
  const auto server = NewServer("quillmon", "", {"quillmon"});
  ::testing::internal::CaptureStderr();
  server->PrintVersion();
  // The message ends in a line break, which the plain layout writes as \n.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("level=info msg=\"quillmon version: 1.0.0\\n\"\n"));
}

TEST(ServerSetUpTest, RefusesAMetricsPathThatCannotBeServed) {
  // Set-up moves logging into the configured file before it builds the
  // routes, so the refusal is logged there. The path comes from the
  // configuration file or from --web.telemetry-path.
  testing::FixtureTree dir;
  const std::string logging = "log:\n  log_path: " + dir.Path("quillmon.log") + "\n";
  for (const std::string path : {"", "stats", "/", "/healthz", "/favicon.ico"}) {
    for (const bool fromFile : {true, false}) {
      SCOPED_TRACE(path + (fromFile ? " in the file" : " on the command line"));
      dir.Remove("quillmon.log");
      dir.WriteFile("quillmon.yaml",
                    logging + (fromFile ? "metricsPath: \"" + path + "\"\n" : std::string()));
      std::vector<std::string> args = {"quillmon", "--config", dir.Path("quillmon.yaml")};
      if (!fromFile) args.push_back("--web.telemetry-path=" + path);
      const auto server = NewServer("quillmon", "", args);
      const auto setUp = server->SetUp();
      ASSERT_FALSE(setUp.has_value());
      EXPECT_THAT(setUp.error().Message(), HasSubstr("invalid metrics path"));
      const auto log = ReadWhole(dir.Path("quillmon.log"));
      ASSERT_TRUE(log.has_value());
      EXPECT_THAT(*log, HasSubstr("]:  SetUp error: " + setUp.error().Message() + "\n"));
    }
  }
  log::InitDefaultLog();
}

// A thread waiting for the exit signal stays blocked until the first Exit,
// is released by it, and any number of concurrent Exit calls close the
// signal once without harm (the TSan run checks the last part).
TEST(ServerExitTest, ConcurrentExitCallsCloseTheSignalOnce) {
  const auto server = NewServer("quillmon", "", {"quillmon"});
  std::atomic<bool> released = false;
  std::jthread waiter([&] {
    server->WaitExit();
    released = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(released) << "the exit signal was closed before any Exit";

  std::vector<std::jthread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&server] {
      for (int j = 0; j < 100; ++j) server->Exit();
    });
  }
  callers.clear();
  waiter.join();
  EXPECT_TRUE(released);
  // Once closed it stays closed: a later wait returns at once.
  server->WaitExit();
  server->Exit();
}

}  // namespace
}  // namespace quillmon::service
