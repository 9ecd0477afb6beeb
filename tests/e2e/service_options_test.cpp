// The real binary with the operator's logging, metrics-path and
// self-metrics options: lines kept on standard error in the structured
// layouts, the log level, --web.telemetry-path under the configuration
// file's metricsPath, and the process metrics moving under load. Each test
// listens on a free port of its own.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/promtool.h"
#include "support/test_server.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The binary with a configuration file of `extraYaml` beside a free port and
// a log file in its directory.
class OptionsTest : public ::testing::Test {
 protected:
  ExporterProcess Exporter(std::vector<std::string> args, const std::string& extraYaml = "") {
    port_ = FreeLoopbackPort();
    dir_.WriteFile("quillmon.yaml", "port: " + std::to_string(port_) +
                                        "\nlog:\n  log_path: " + LogPath() + "\n" + extraYaml);
    args.insert(args.begin(), {"--config", dir_.Path("quillmon.yaml")});
    return ExporterProcess({.binary = QUILLMON_BINARY, .args = args, .workDir = dir_.Root()});
  }

  // Starts it, answers `targets` in order, stops it with SIGTERM; the
  // answers, or nullopt (with a failure) when it did not serve or end well.
  std::optional<std::vector<HttpResponse>> Serve(ExporterProcess& exporter,
                                                 const std::vector<std::string>& targets) {
    if (!exporter.Start()) return std::nullopt;
    const auto address = exporter.WaitListening();
    if (!address) {
      ADD_FAILURE() << exporter.Stderr();
      return std::nullopt;
    }
    HttpClient client(address->host, address->port);
    std::vector<HttpResponse> answers;
    for (const std::string& target : targets) {
      auto answer = client.Get(target);
      if (!answer) {
        ADD_FAILURE() << target << ": " << answer.error().Message();
        return std::nullopt;
      }
      answers.push_back(std::move(*answer));
    }
    exporter.Signal(SIGTERM);
    const auto end = exporter.WaitExit();
    if (!end || end->exitStatus != 0) {
      ADD_FAILURE() << "no clean exit\n" << exporter.Stderr();
      return std::nullopt;
    }
    return answers;
  }

  std::string LogPath() const { return dir_.Path("log/quillmon.log"); }
  std::string Log() const { return ReadText(LogPath()); }

  static std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  FixtureTree dir_;
  std::uint16_t port_ = 0;
};

// --log.stderr for the journal and containers, in both structured layouts:
// every line from the parsed command line on is one record with the time,
// the level, the caller relative to the source tree and the message; no
// log file is made.
TEST_F(OptionsTest, StandardErrorModeWritesRecordsInEitherStructuredLayoutAndNoFile) {
  const struct {
    std::string format;
    std::string recordPattern;  // a whole line
    std::string runningLine;    // a part of the "Server is running" line
  } cases[] = {
      {"json",
       R"re(\{"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z","level":"(error|warning|info)",)re"
       R"re("caller":"src/\S+\.(cpp|h):\d+","msg":.*\})re",
       R"("level":"info","caller":"src/service/server.cpp:)"},
      {"logfmt",
       R"re(ts=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z level=(error|warning|info) )re"
       R"re(caller=src/\S+\.(cpp|h):\d+ msg=.*)re",
       "level=info caller=src/service/server.cpp:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::filesystem::remove_all(dir_.Path("log"));
    auto exporter = Exporter({"--log.stderr", "--log.format=" + c.format, "--log.level=info"});
    ASSERT_TRUE(Serve(exporter, {"/healthz"}));

    const std::vector<std::string> lines = Lines(exporter.Stderr());
    ASSERT_GE(lines.size(), 3u) << exporter.Stderr();
    // The version line comes before the command line is read.
    EXPECT_TRUE(lines[0].starts_with("level=info msg=\"quillmon version: ")) << lines[0];
    const RE2 record(c.recordPattern);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      EXPECT_TRUE(RE2::FullMatch(lines[i], record)) << lines[i];
    }
    const std::string text = exporter.Stderr();
    EXPECT_THAT(text, HasSubstr(c.runningLine)) << text;
    EXPECT_THAT(text, HasSubstr("Server is running on 127.0.0.1:" + std::to_string(port_)));
    EXPECT_THAT(text, HasSubstr("Exit exporter server completed"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path("log"))) << "a log directory was made";
  }
  // The JSON records are JSON to a real parser.
  if (HaveCommand("python3")) {
    auto exporter = Exporter({"--log.stderr", "--log.format=json"});
    ASSERT_TRUE(Serve(exporter, {"/metrics"}));
    dir_.WriteFile("stderr.json", exporter.Stderr().substr(exporter.Stderr().find('\n') + 1));
    const auto parsed = RunCommand(
        "python3 -c 'import json,sys; [json.loads(l) for l in open(sys.argv[1])]; print(\"ok\")' " +
        dir_.Path("stderr.json"));
    EXPECT_EQ(parsed.output, "ok\n") << exporter.Stderr();
  }
}

// --log.level stands unless the configuration file sets a level of its
// own, which takes precedence; "error" is a level the option knows.
TEST_F(OptionsTest, LogLevelOptionStandsUnlessTheFileSetsOne) {
  const struct {
    std::vector<std::string> args;
    std::string fileLevel;  // empty: the file sets none
    bool infoLines;
    bool fileFormatJson;
  } cases[] = {
      {{"--log.level=error"}, "", false, false},
      {{"--log.level=warn"}, "", false, false},
      {{"--log.level=error"}, "info", true, false},
      {{"--log.level=info", "--log.format=json"}, "", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " file level " + c.fileLevel);
    std::filesystem::remove_all(dir_.Path("log"));
    // The file's own keys sit under "log" beside log_path.
    auto exporter = Exporter(c.args);
    if (!c.fileLevel.empty()) {
      dir_.WriteFile("quillmon.yaml", "port: " + std::to_string(port_) + "\nlog:\n  log_path: " +
                                          LogPath() + "\n  level: " + c.fileLevel + "\n");
    }
    ASSERT_TRUE(Serve(exporter, {"/healthz"}));
    const std::string log = Log();
    if (!c.infoLines) {
      EXPECT_THAT(log, Not(HasSubstr("Server is running"))) << log;
      EXPECT_THAT(log, Not(HasSubstr("INFO"))) << log;
      continue;
    }
    EXPECT_THAT(log, HasSubstr("Server is running on 127.0.0.1:")) << log;
    EXPECT_EQ(log.starts_with(R"({"ts":")"), c.fileFormatJson) << log;
  }
}

// --web.telemetry-path moves the metrics page; the configuration file's
// metricsPath, when it sets one, takes precedence, with a warning.
TEST_F(OptionsTest, TelemetryPathMovesTheMetricsPageUnderTheFilesMetricsPath) {
  auto exporter = Exporter({"--web.telemetry-path=/stats"});
  const auto moved = Serve(exporter, {"/stats", "/metrics", "/"});
  ASSERT_TRUE(moved);
  EXPECT_EQ((*moved)[0].status, 200u);
  EXPECT_THAT((*moved)[0].body, HasSubstr("\n# TYPE process_cpu_seconds_total counter\n"));
  EXPECT_EQ((*moved)[1].status, 404u);
  EXPECT_THAT((*moved)[2].body, HasSubstr("href=\"/stats\""));

  auto overridden = Exporter({"--web.telemetry-path=/stats"}, "metricsPath: /other\n");
  const auto file = Serve(overridden, {"/other", "/stats"});
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)[0].status, 200u);
  EXPECT_EQ((*file)[1].status, 404u);
  EXPECT_THAT(overridden.Stderr(),
              HasSubstr("level=warning msg=\"metricsPath \\\"/other\\\" of the configuration "
                        "file takes precedence over --web.telemetry-path \\\"/stats\\\"\""));
}

// The value of the one series of `family` without labels on `page`.
std::optional<double> ValueOf(const std::string& page, const std::string& family) {
  const std::string prefix = "\n" + family + " ";
  const std::size_t at = page.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + prefix.size();
  return std::stod(page.substr(from, page.find('\n', from) - from));
}

const std::vector<std::string> kProcessFamilies = {"process_cpu_seconds_total",
                                                   "process_resident_memory_bytes",
                                                   "process_virtual_memory_bytes",
                                                   "process_open_fds",
                                                   "process_max_fds",
                                                   "process_start_time_seconds",
                                                   "process_threads"};

// On by default and read from the service's own /proc whatever
// --path.procfs says: under a load of scrapes held on many connections the
// CPU time and open descriptors grow, the start time stays, and promtool
// accepts the page.
TEST_F(OptionsTest, ProcessMetricsMoveUnderLoadAndPassPromtool) {
  auto exporter = Exporter({"--collector.perf.disabled", "--path.procfs=/nonexistent"});
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  HttpClient client(address->host, address->port);
  const auto first = client.Get("/metrics");
  ASSERT_TRUE(first.has_value());
  for (const std::string& family : kProcessFamilies) {
    EXPECT_TRUE(ValueOf(first->body, family).has_value()) << family << first->body;
  }
  EXPECT_THAT(first->body,
              ::testing::ContainsRegex(
                  "\nquillmon_build_info\\{revision=\"[^\"]+\",version=\"[^\"]+\"\\} 1\n"));
  EXPECT_THAT(first->body, Not(HasSubstr("quillmon_scrape_collector_")));
  const auto check = PromtoolCheckMetrics(first->body);
  EXPECT_EQ(check.exitStatus, 0) << check.output;
  const double now = static_cast<double>(std::time(nullptr));
  EXPECT_GT(*ValueOf(first->body, "process_start_time_seconds"), now - 3600);

  // Connections held open while scraping: each is a descriptor of the
  // service's own.
  constexpr int kHeld = 16;
  std::vector<HttpClient> held;
  for (int i = 0; i < kHeld; ++i) {
    held.emplace_back(address->host, address->port);
    ASSERT_TRUE(held.back().Get("/healthz").has_value());
  }
  // Scrapes from four threads until the CPU time has grown by a clock tick
  // or more, bounded in number.
  const double cpuBefore = *ValueOf(first->body, "process_cpu_seconds_total");
  std::optional<HttpResponse> last;
  for (int round = 0; round < 50; ++round) {
    std::vector<std::jthread> load;
    for (int t = 0; t < 4; ++t) {
      load.emplace_back([&] {
        HttpClient scraper(address->host, address->port);
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(scraper.Get("/metrics").has_value());
      });
    }
    load.clear();
    auto page = client.Get("/metrics");
    ASSERT_TRUE(page.has_value());
    last = std::move(*page);
    if (*ValueOf(last->body, "process_cpu_seconds_total") > cpuBefore) break;
  }
  ASSERT_TRUE(last.has_value());
  EXPECT_GT(*ValueOf(last->body, "process_cpu_seconds_total"), cpuBefore);
  EXPECT_GE(*ValueOf(last->body, "process_open_fds"),
            *ValueOf(first->body, "process_open_fds") + kHeld);
  EXPECT_EQ(ValueOf(last->body, "process_start_time_seconds"),
            ValueOf(first->body, "process_start_time_seconds"));
  EXPECT_GE(*ValueOf(last->body, "process_max_fds"), *ValueOf(last->body, "process_open_fds"));
  EXPECT_GE(*ValueOf(last->body, "process_threads"), 3);
  EXPECT_EQ(PromtoolCheckMetrics(last->body).exitStatus, 0);
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0) << exporter.Stderr();

  // Turned off, they are gone, the build information with them; with the
  // collector statistics the build information stays.
  auto without = Exporter({"--collector.perf.disabled", "--web.disable-exporter-metrics"});
  const auto bare = Serve(without, {"/metrics"});
  ASSERT_TRUE(bare);
  EXPECT_THAT((*bare)[0].body, Not(HasSubstr("process_")));
  EXPECT_THAT((*bare)[0].body, Not(HasSubstr("quillmon_build_info")));
  auto stats = Exporter(
      {"--collector.perf.disabled", "--web.disable-exporter-metrics", "--web.collector-stats"});
  const auto withStats = Serve(stats, {"/metrics"});
  ASSERT_TRUE(withStats);
  EXPECT_THAT((*withStats)[0].body, Not(HasSubstr("process_")));
  EXPECT_THAT((*withStats)[0].body, HasSubstr("\nquillmon_build_info{"));
}

}  // namespace
}  // namespace quillmon::testing
