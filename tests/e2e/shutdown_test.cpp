// SIGTERM while 32 scrapes of the real binary are in flight. The scrapes are
// held inside the thermal collector, whose temperature file in the fixture
// tree is a named pipe that the test controls: every scrape is known to be
// in progress when the signal comes, and ends when the test lets it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/exporter_config.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/page_series.h"
#include "support/raw_connection.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

constexpr int kScrapes = 32;
constexpr auto kBound = std::chrono::seconds(20);

// How many descriptors of process `pid` refer to the file open as `fd`.
int DescriptorsOnFile(pid_t pid, int fd) {
  struct stat target;
  if (::fstat(fd, &target) != 0) return -1;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  int count = 0;
  if (DIR* entries = ::opendir(dir.c_str())) {
    while (const dirent* entry = ::readdir(entries)) {
      struct stat status;
      if (::stat((dir + "/" + entry->d_name).c_str(), &status) == 0 &&
          status.st_dev == target.st_dev && status.st_ino == target.st_ino) {
        ++count;
      }
    }
    ::closedir(entries);
  }
  return count;
}

struct ShutdownCase {
  std::string name;
  bool releaseAfterSignal;  // let the held scrapes finish once the stop has begun
  std::string stopLevel;    // of the line the stop logs
  std::string stopMessage;

  friend void PrintTo(const ShutdownCase& c, std::ostream* os) { *os << c.name; }
};

// The level of the log line whose message is `message`; empty when none is.
std::string LevelOf(const std::string& log, const std::string& message) {
  const auto at = log.find("]:  " + message + "\n");
  if (at == std::string::npos) return "";
  const auto start = log.rfind('\n', at);
  const auto lineStart = start == std::string::npos ? 0 : start + 1;
  const auto close = log.find(']', lineStart);
  return log.substr(lineStart + 1, close - lineStart - 1);
}

class ShutdownConcurrencyTest : public ::testing::TestWithParam<ShutdownCase> {};

TEST_P(ShutdownConcurrencyTest, SignalWhileScrapesAreInFlight) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  const ShutdownCase& c = GetParam();
  FixtureTree sys;
  sys.WriteFile("class/thermal/thermal_zone0/type", "acpitz\n");
  sys.WriteFile("class/thermal/thermal_zone0/policy", "step_wise\n");
  const std::string pipe = sys.Path("class/thermal/thermal_zone0/temp");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
  // Held open for writing, so the scrapes' opens go through and their reads
  // wait; closed, every read sees the end of the file.
  UniqueFd writer(::open(pipe.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(writer);

  const ExporterConfig config;
  ExporterProcess exporter(config.Options(
      QUILLMON_BINARY, {}, {{.source = sys.Root(), .target = "/sys", .fsType = ""}}));
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();

  std::vector<Result<HttpResponse>> answers(kScrapes, Fail(Error("not scraped")));
  std::vector<std::jthread> scrapers;
  for (int i = 0; i < kScrapes; ++i) {
    scrapers.emplace_back([&answers, &config, i] {
      HttpClient client("127.0.0.1", config.Port(), kBound);
      answers[i] = client.Get("/metrics");
    });
  }
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (DescriptorsOnFile(exporter.Pid(), writer.Get()) < kScrapes &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(DescriptorsOnFile(exporter.Pid(), writer.Get()), kScrapes);

  exporter.Signal(SIGTERM);
  if (c.releaseAfterSignal) {
    ASSERT_TRUE(exporter.WaitForStdout("Shutting down server..."));
    // The drain has begun once the listener is closed: only answers written
    // after that must say "Connection: close".
    const auto closeBy = std::chrono::steady_clock::now() + kBound;
    while (RawConnection(config.Port(), kBound).Connected() &&
           std::chrono::steady_clock::now() < closeBy) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    writer.Reset();
  }
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value()) << "still running after SIGTERM";
  EXPECT_EQ(end->exitStatus, 0);
  writer.Reset();
  scrapers.clear();

  const std::string log = config.Log();
  EXPECT_EQ(LevelOf(log, c.stopMessage), c.stopLevel) << log;
  EXPECT_THAT(log, HasSubstr("]:  Exit exporter server completed\n")) << log;
  for (int i = 0; i < kScrapes; ++i) {
    if (!c.releaseAfterSignal) {
      // Cut off at the deadline: no answer, not a partial one.
      EXPECT_FALSE(answers[i].has_value()) << "scrape " << i << ": " << answers[i]->status;
      continue;
    }
    ASSERT_TRUE(answers[i].has_value()) << "scrape " << i << ": " << answers[i].error().Message();
    EXPECT_EQ(answers[i]->status, 200u) << "scrape " << i;
    EXPECT_THAT(answers[i]->body,
                HasSubstr("\n" + FirstCpuSample("node_perf_context_switches_total")))
        << "scrape " << i;
    EXPECT_EQ(answers[i]->Header("Connection"), "close") << "scrape " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Stops, ShutdownConcurrencyTest,
                         ::testing::Values(ShutdownCase{"ScrapesEndWithinTheDeadline", true, "INFO",
                                                        "Server gracefully stopped"},
                                           ShutdownCase{"ScrapesOutlastTheDeadline", false,
                                                        "WARNING", "Server shutdown timed out"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillmon::testing
