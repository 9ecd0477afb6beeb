// The real binary with command lines and configuration files. Each test
// listens on a free port of its own, chosen through its configuration file,
// so these tests may run side by side.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/test_server.h"

namespace quillmon::testing {
namespace {

std::string ReadFileIfAny(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  // For a file that does not exist this inserts nothing, and the result is "".
  content << in.rdbuf();
  return content.str();
}

class ConfigTest : public ::testing::Test {
 protected:
  // The exporter with `args` and a configuration file that holds a free port
  // (and, unless `onlyPort`, a log file in the test's own directory).
  ExporterProcess Exporter(std::vector<std::string> args, bool onlyPort = false) {
    port_ = FreeLoopbackPort();
    std::string yaml = "port: " + std::to_string(port_) + "\n";
    if (!onlyPort) yaml += "log:\n  log_path: " + LogPath() + "\n";
    // A test that calls this in a loop gets a new port and a rewritten configuration each time,
    // but the same log path. Log checks in such loops therefore look for text that differs from
    // case to case.
    dir_.WriteFile("quillmon.yaml", yaml);
    // Goes in front so that the test's last argument stays last: the case of '--rate_limit_size'
    // without a value needs nothing to follow it.
    args.insert(args.begin(), {"--config", ConfigPath()});
    return ExporterProcess(
        {.binary = QUILLMON_BINARY, .args = args, .workDir = dir_.Root(), .mounts = {}});
  }

  std::string ConfigPath() const { return dir_.Path("quillmon.yaml"); }
  std::string LogPath() const { return dir_.Path("quillmon.log"); }
  // Log lines wherever they went: standard error, then the log file.
  std::string AllLogLines(const ExporterProcess& exporter) const {
    // Both places are read because a line written before the configuration is loaded cannot go to
    // the log file it names.
    return exporter.Stderr() + ReadFileIfAny(LogPath());
  }

  FixtureTree dir_;
  std::uint16_t port_ = 0;
};

TEST_F(ConfigTest, FileWithOnlyAPortMovesTheListenerAndKeepsTheRest) {
  // `true` leaves the log file out of the configuration, so the lines checked below have to appear
  // on standard error.
  auto exporter = Exporter({}, true);
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  // The file says nothing about the host, so this is the built-in default next to the port that
  // was moved.
  EXPECT_EQ(address->host, "127.0.0.1");
  EXPECT_EQ(address->port, port_);
  EXPECT_TRUE(ContainsInOrder(
      exporter.Stderr(), {"Loaded config file from: " + ConfigPath(), "CommonConfig file loaded"}))
      << exporter.Stderr();

  HttpClient client(address->host, address->port);
  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics.has_value()) << metrics.error().Message();
  EXPECT_EQ(metrics->status, 200u);
}

TEST_F(ConfigTest, BadCommandLineEndsWithStatusOneAndOneErrorLine) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--foo"}, "quillmon: error: unknown long flag '--foo', try --help\n"},
      {{"-x"}, "quillmon: error: unknown short flag '-x', try --help\n"},
      {{"extra"}, "quillmon: error: unexpected argument 'extra', try --help\n"},
      {{"--rate_limit_size"},
       "quillmon: error: expected argument for flag '--rate_limit_size', try --help\n"},
  };
  for (const auto& c : cases) {
    auto exporter = Exporter(c.args);
    ASSERT_TRUE(exporter.Start());
    const auto end = exporter.WaitExit();
    // An exporter that accepted the bad argument would keep running, and the wait would end
    // without an exit status.
    ASSERT_TRUE(end.has_value()) << c.line;
    EXPECT_EQ(end->exitStatus, 1) << c.line;
    // Compares just the end, so lines written earlier do not matter, but the error must be the
    // last thing on standard error.
    EXPECT_TRUE(exporter.Stderr().ends_with(c.line)) << exporter.Stderr();
    EXPECT_EQ(exporter.Stdout(), "") << c.line;
  }
}

TEST_F(ConfigTest, HelpWritesTheUsageToStandardErrorAndSucceeds) {
  auto exporter = Exporter({"--help"});
  ASSERT_TRUE(exporter.Start());
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);
  EXPECT_EQ(exporter.Stdout(), "");
  // Checks fragments in their order rather than the full text, so a new flag between them does not
  // break the test. The column layout of the quoted lines does matter.
  EXPECT_TRUE(ContainsInOrder(
      exporter.Stderr(),
      {"usage: quillmon [<flags>]\n\nFlags:\n", "  -h, --[no-]help ",
       "  -c, --config=\"/etc/marlo-exporter/quillmon.yaml\" ", "      --rate_limit_interval=1s ",
       "      --[no-]use_ratelimit ", "use rate limit\n"}))
      << exporter.Stderr();
}

TEST_F(ConfigTest, BadScrapeUriIsReplacedWithTwoWarnings) {
  auto exporter = Exporter({"-s", "ftp://example.com/x", "--insecure"});
  ASSERT_TRUE(exporter.Start());
  // Getting as far as listening shows that neither the refused address nor the insecure mode stops
  // the start.
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  // Looks at standard error alone although this configuration names a log file, so the test also
  // fixes where these warnings go.
  EXPECT_TRUE(ContainsInOrder(
      exporter.Stderr(),
      {"level=warning msg=\"Invalid scrape uri: unsupported scheme: ftp\"",
       "level=warning msg=\"Use default scrape uri: \"",
       "level=warning msg=\"Insecure mode enabled, this is not recommended for production use.\""}))
      << exporter.Stderr();
}

TEST_F(ConfigTest, RateLimitRefusesPastTheBurstOnEveryRouteThenRefills) {
  // Two tokens at most and one new token a second: small enough to empty with two quick requests,
  // slow enough that a refusal can be seen before the refill.
  auto exporter = Exporter({"--use_ratelimit", "--rate_limit_size=2", "--rate_limit_interval=1s"});
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  HttpClient client(address->host, address->port);

  // The bucket starts full: two requests to different routes are answered.
  for (const char* target : {"/healthz", "/favicon.ico"}) {
    const auto answer = client.Get(target);
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    EXPECT_EQ(answer->status, 200u) << target;
  }
  // The next is refused, unless a tick landed just in between; one tick per
  // second can put back one token at most, so the second try is refused.
  std::optional<HttpResponse> refused;
  // If a tick slips in, /metrics takes the one new token and "/" is refused; otherwise /metrics is
  // refused at once and the loop ends there.
  for (const char* target : {"/metrics", "/"}) {
    auto answer = client.Get(target);
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    if (answer->status == 429) {
      // Moved out because `answer` ends with this round, while the header and body are checked
      // after the loop.
      refused = std::move(*answer);
      break;
    }
  }
  // Also guards the dereferences below, which need a refusal to have been seen.
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->Header("Content-Type"), "text/html");
  EXPECT_EQ(refused->body, "rate limited");

  // A token comes back with the next tick; the bound only keeps a broken
  // refill from hanging the test.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  bool served = false;
  // At 500 ms between tries, twenty rounds wait about ten seconds in all, many times the
  // one-second interval, so a slow machine does not fail the test.
  for (int attempt = 0; attempt < 20 && !served; ++attempt) {
    const auto answer = client.Get("/healthz");
    ASSERT_TRUE(answer.has_value()) << answer.error().Message();
    served = answer->status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_TRUE(served);
}

TEST_F(ConfigTest, InvalidRateLimitIsLoggedAndServesUnlimited) {
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } cases[] = {
      {{"--use_ratelimit", "--rate_limit_size=0.5"}, "limit must be greater than zero"},
      {{"--use_ratelimit", "--rate_limit_interval=0"}, "invalid limit"},
  };
  for (const auto& c : cases) {
    auto exporter = Exporter(c.args);
    ASSERT_TRUE(exporter.Start());
    const auto address = exporter.WaitListening();
    ASSERT_TRUE(address.has_value()) << exporter.Stderr();
    HttpClient client(address->host, address->port);
    // With a small burst still in force, requests sent this quickly would run into a 429 long
    // before the last one.
    for (int i = 0; i < 120; ++i) {
      const auto answer = client.Get("/healthz");
      ASSERT_TRUE(answer.has_value()) << answer.error().Message();
      // ASSERT rather than EXPECT, so the first refusal ends the test and its number shows how
      // many were served.
      ASSERT_EQ(answer->status, 200u) << c.reason << " request " << i;
    }
    // The two reasons differ, so a line left in the shared log file by the first case cannot
    // satisfy the second.
    EXPECT_NE(AllLogLines(exporter).find("ratelimit middleware init error: " + c.reason),
              std::string::npos)
        << AllLogLines(exporter);
  }
}

TEST_F(ConfigTest, NegativeServerLimitsStopTheSetUp) {
  for (const std::string flag : {"web.max-requests", "web.max-connections",
                                 "collector.parallel-reads", "collector.held-files"}) {
    // Joined with "=" because a separate "-1" has the form of a short flag.
    auto exporter = Exporter({"--" + flag + "=-1"});
    ASSERT_TRUE(exporter.Start());
    const auto end = exporter.WaitExit();
    // Fails if the exporter starts serving despite the negative limit, since it then does not
    // exit.
    ASSERT_TRUE(end.has_value()) << flag;
    EXPECT_EQ(end->exitStatus, 1) << flag;
    // The message names the flag, so what an earlier round left in the same log file cannot match
    // this one.
    EXPECT_NE(AllLogLines(exporter).find("invalid value for flag '--" + flag + "': -1 is negative"),
              std::string::npos)
        << AllLogLines(exporter);
  }
}

}  // namespace
}  // namespace quillmon::testing
