// The log file of the real binary, set up from its configuration file.
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/exporter_config.h"
#include "support/exporter_process.h"
#include "support/http_client.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// "[INFO] 2026-12-15T07:16:02.12345+01:00  [src/service/server.cpp:78]:  <message>": the
// source file relative to the source tree, not the build machine's path.
const char* const kLinePattern =
    R"(\[(ERROR|WARNING|INFO|DEBUG)\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?)"
    R"((Z|[+-]\d\d:\d\d))"
    R"(  \[src/\S+\.(?:cpp|h):\d+\]:  (.*))";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(text.substr(from, end - from));
  }
  return lines;
}

// The messages of the file's lines, in order, each line checked against the
// file layout. A message that ended in a line break leaves an empty line.
std::vector<std::string> Messages(const std::string& log) {
  const RE2 layout(kLinePattern);
  std::vector<std::string> messages;
  for (const std::string& line : Lines(log)) {
    if (line.empty()) continue;
    std::string level, fraction, zone, message;
    EXPECT_TRUE(RE2::FullMatch(line, layout, &level, &fraction, &zone, &message)) << line;
    messages.push_back(message);
  }
  return messages;
}

// Starts the exporter, waits until it listens, stops it with SIGTERM and
// expects a clean end.
void ServeThenStop(ExporterProcess& exporter) {
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);
}

TEST(LogFileTest, ReceivesTheLinesFromSetUpOnInTheFileLayout) {
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY));
  ASSERT_NO_FATAL_FAILURE(ServeThenStop(exporter));

  const std::string log = config.Log();
  const std::string port = std::to_string(config.Port());
  EXPECT_TRUE(
      RE2::PartialMatch(log,
                        "(?:^|\\n)\\[INFO\\] \\S+  \\[src/service/server\\.cpp:\\d+\\]:  Server is "
                        "running on 127\\.0\\.0\\.1:" +
                            port + "\\n"))
      << log;
  EXPECT_THAT(Messages(log), ::testing::IsSupersetOf(std::vector<std::string>{
                                 "Server is running on 127.0.0.1:" + port,
                                 "quillmon sucessfully setup. SetUp running.", "Runing  quillmon",
                                 "service received signal: terminated", "Stopping Server",
                                 "Server gracefully stopped", "Exit exporter server completed"}));
  EXPECT_TRUE(ContainsInOrder(log, {"Server is running on", "Runing  quillmon", "Stopping Server",
                                    "Exit exporter server completed"}))
      << log;
  // From the file's set-up on, standard error gets no more log lines.
  EXPECT_THAT(exporter.Stderr(), HasSubstr("msg=\"CommonConfig file loaded\"\n"));
  EXPECT_THAT(exporter.Stderr(), Not(HasSubstr("Server is running"))) << exporter.Stderr();
}

// The log directory disappears under the running service and comes back:
// the service serves throughout, and its lines reach the new file.
TEST(LogFileTest, LoggingResumesWhenTheRemovedLogDirectoryReturns) {
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY));
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  ASSERT_THAT(config.Log(), HasSubstr("Runing  quillmon"));

  std::filesystem::remove_all(config.LogDir());
  HttpClient client(address->host, address->port);
  for (const char* target : {"/metrics", "/healthz", "/metrics", "/"}) {
    const auto answer = client.Get(target);
    ASSERT_TRUE(answer.has_value()) << target << ": " << answer.error().Message();
    EXPECT_EQ(answer->status, 200u) << target;
  }
  std::filesystem::create_directory(config.LogDir());

  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);
  const std::string log = config.Log();
  EXPECT_TRUE(ContainsInOrder(
      log, {"]:  service received signal: terminated\n", "]:  Server gracefully stopped\n",
            "]:  Exit exporter server completed\n"}))
      << "stderr:\n"
      << exporter.Stderr() << "log:\n"
      << log;
  EXPECT_THAT(log, Not(HasSubstr("Runing  quillmon")));
  EXPECT_THAT(exporter.Stderr(), Not(HasSubstr("Failed to write to log")));
}

// Every line written after the log directory went away is lost; each loss
// is reported on standard error by the write that suffers it, the first
// one included (it still went into the deleted file), so the five lines of
// the stop that follows at once are all accounted for.
TEST(LogFileTest, EveryLineLostToARemovedLogDirectoryIsReported) {
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY));
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  ASSERT_THAT(config.Log(), HasSubstr("Runing  quillmon"));

  std::filesystem::remove_all(config.LogDir());
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);

  const std::string lost =
      "Failed to write to log, open " + config.LogPath() + ": no such file or directory\n";
  const std::string errors = exporter.Stderr();
  std::size_t reported = 0;
  for (auto at = errors.find(lost); at != std::string::npos; at = errors.find(lost, at + 1)) {
    ++reported;
  }
  // "service received signal: terminated", "Stopping Server", "Shutting down
  // server...", "Server gracefully stopped", "Exit exporter server completed".
  EXPECT_EQ(reported, 5u) << errors;
}

// A character device as the log path (a copy of /dev/null): lines go to it
// and it is never rotated, even with a size limit of 0, which rotates a
// regular file before every line.
TEST(LogFileTest, DeviceNodeAsTheLogPathIsNeverRotated) {
  FixtureTree dir;
  const std::string node = dir.Path("null");
  if (::mknod(node.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
    GTEST_SKIP() << "mknod needs root";
  }
  ExporterConfig config;
  dir.WriteFile("quillmon.yaml", "port: " + std::to_string(config.Port()) +
                                     "\nlog:\n  log_path: " + node + "\n  max_size: 0\n");
  ExporterProcess exporter(
      {.binary = QUILLMON_BINARY, .args = {"--config", dir.Path("quillmon.yaml")}});
  ASSERT_NO_FATAL_FAILURE(ServeThenStop(exporter));

  struct stat status {};
  ASSERT_EQ(::lstat(node.c_str(), &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_EQ(status.st_rdev, ::makedev(1, 3));
  EXPECT_FALSE(std::filesystem::exists(node + ".1"));
  EXPECT_THAT(exporter.Stderr(), HasSubstr("log file " + node +
                                           " is not a regular file: it is written to but never "
                                           "rotated"));
  EXPECT_THAT(exporter.Stderr(), Not(HasSubstr("Failed to write to log")));
}

}  // namespace
}  // namespace quillmon::testing
