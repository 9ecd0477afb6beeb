// Signals sent to the real binary: while it serves, and while its set-up is
// blocked on a named pipe.
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/exporter_config.h"
#include "support/exporter_process.h"
#include "support/http_client.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kBound = std::chrono::seconds(20);
constexpr auto kPollStep = std::chrono::milliseconds(10);

// Waits, within the bound, until the file holds `text`.
bool WaitForFileText(const std::string& path, std::string_view text) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (ReadWholeFile(path).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
  return true;
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

const std::vector<std::string> kStopLines = {"Stopping Server", "Server gracefully stopped",
                                             "Exit exporter server completed"};

struct SignalCase {
  std::string name;
  int signal;
  bool stops;
  std::string logged;  // the message the signal logs; empty: none

  friend void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }
};

class RunningServiceSignalTest : public ::testing::TestWithParam<SignalCase> {};

// A signal that does not stop the service leaves it serving; the SIGTERM
// after it then stops it normally, with status 0. Had the signal kept its
// default action, the process would have ended by it first: pending
// signals are taken lowest number first, and all of these are below
// SIGTERM.
TEST_P(RunningServiceSignalTest, SignalHasItsStatedEffect) {
  const SignalCase& c = GetParam();
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY));
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();

  exporter.Signal(c.signal);
  if (!c.logged.empty()) {
    EXPECT_TRUE(WaitForFileText(config.LogPath(), "]:  " + c.logged + "\n")) << config.Log();
  }
  if (!c.stops) {
    HttpClient client(address->host, address->port);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health.has_value()) << health.error().Message();
    EXPECT_EQ(health->status, 200u);
    exporter.Signal(SIGTERM);
  }
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value()) << "still running";
  EXPECT_EQ(end->signal, std::nullopt);
  EXPECT_EQ(end->exitStatus, 0) << exporter.Stderr();

  const std::string log = config.Log();
  EXPECT_TRUE(ContainsInOrder(log, kStopLines)) << log;
  EXPECT_EQ(Count(log, "service received signal: "), c.stops ? 1u : (c.logged.empty() ? 1u : 2u))
      << log;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RunningServiceSignalTest,
    ::testing::Values(
        SignalCase{"Interrupt", SIGINT, true, "service received signal: interrupt"},
        SignalCase{"Terminate", SIGTERM, true, "service received signal: terminated"},
        SignalCase{"Hangup", SIGHUP, false, "service received signal: hangup, log file reopened"},
        SignalCase{"BrokenPipe", SIGPIPE, false, ""}, SignalCase{"User1", SIGUSR1, false, ""},
        SignalCase{"User2", SIGUSR2, false, ""}, SignalCase{"Alarm", SIGALRM, false, ""}),
    [](const auto& info) { return info.param.name; });

// The way logrotate works without copytruncate: the file is moved away,
// then the service gets SIGHUP and carries on in a new file at the path.
TEST(LogReopenTest, HangupFollowsAnOutsideRotation) {
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY));
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  ASSERT_TRUE(WaitForFileText(config.LogPath(), "Runing  quillmon"));

  const std::string moved = config.LogPath() + ".moved";
  std::filesystem::rename(config.LogPath(), moved);
  exporter.Signal(SIGHUP);
  ASSERT_TRUE(WaitForFileText(config.LogPath(), "log file reopened\n")) << ReadWholeFile(moved);
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);

  const std::string before = ReadWholeFile(moved);
  const std::string after = config.Log();
  EXPECT_THAT(before, HasSubstr("]:  Runing  quillmon\n"));
  EXPECT_THAT(before, Not(HasSubstr("hangup")));
  EXPECT_TRUE(ContainsInOrder(
      after, {"]:  service received signal: hangup, log file reopened\n",
              "]:  service received signal: terminated\n", "]:  Exit exporter server completed\n"}))
      << after;
  EXPECT_THAT(after, Not(HasSubstr("Runing  quillmon")));
}

struct BlockedSetUpCase {
  std::string name;
  bool logIsPipe;  // else the configuration file is the pipe
  int signal;
  std::string line;

  friend void PrintTo(const BlockedSetUpCase& c, std::ostream* os) { *os << c.name; }
};

class BlockedSetUpTest : public ::testing::TestWithParam<BlockedSetUpCase> {};

// Opening a named pipe with no writer (the configuration file) or no reader
// (the log file) blocks set-up for good; a stop signal must still end the
// process, with status 1 and a line that says why.
TEST_P(BlockedSetUpTest, StopSignalEndsTheProcessWithStatusOne) {
  const BlockedSetUpCase& c = GetParam();
  FixtureTree dir;
  const std::string pipe = dir.Path("pipe");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  std::string config = pipe;
  if (c.logIsPipe) {
    dir.WriteFile("quillmon.yaml", "port: 0\nlog:\n  log_path: " + pipe + "\n");
    config = dir.Path("quillmon.yaml");
  }
  ExporterProcess exporter({.binary = QUILLMON_BINARY,
                            .args = {"--config", config},
                            .workDir = dir.Root(),
                            .mounts = {}});
  ASSERT_TRUE(exporter.Start());
  // The last line set-up writes before it opens the pipe.
  ASSERT_TRUE(exporter.WaitForStderr(c.logIsPipe ? "not a regular file" : "version: "))
      << exporter.Stderr();

  exporter.Signal(c.signal);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value()) << "set-up still blocked after the signal";
  EXPECT_EQ(end->exitStatus, 1);
  EXPECT_THAT(exporter.Stderr(), HasSubstr("\n" + c.line + "\n")) << exporter.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Pipes, BlockedSetUpTest,
                         ::testing::Values(BlockedSetUpCase{"ConfigFileTerminated", false, SIGTERM,
                                                            "set-up stopped by signal: terminated"},
                                           BlockedSetUpCase{"ConfigFileInterrupted", false, SIGINT,
                                                            "set-up stopped by signal: interrupt"},
                                           BlockedSetUpCase{
                                               "LogFileTerminated", true, SIGTERM,
                                               "set-up stopped by signal: terminated"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmon::testing
