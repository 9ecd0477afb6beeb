// The real binary against what would exhaust it: scrapes stuck in a sensor
// read that never returns, a task limit below the scrape cap, hostile
// connections that send slowly or too much, and a process out of
// descriptors. Every test is bounded in count and time, over loopback only,
// and ends with SIGTERM, which must end the service with status 0.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/open_files.h"
#include "support/pids_cgroup.h"
#include "support/process_status.h"
#include "support/raw_connection.h"
#include "support/running_exporter.h"
#include "support/slow_sysfs.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

// AddressSanitizer keeps freed memory in quarantine, up to 256 MiB by
// default, so under it resident memory also holds buffers already let go.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerQuarantineKib = 256 * 1024;
#else
constexpr long kSanitizerQuarantineKib = 0;
#endif
// ThreadSanitizer's shadow memory multiplies what the service holds, so a
// memory bound says nothing there; the other builds check it.
#if defined(__SANITIZE_THREAD__)
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif

using ::testing::HasSubstr;

constexpr auto kBound = std::chrono::seconds(10);
// How long a test waits for an answer that a stuck scrape never gives.
constexpr auto kStuckBound = std::chrono::seconds(3);
constexpr int kMaxRequests = 40;  // the default cap

int CountLines(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class ResourceLimitsTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::string> args = {}, std::vector<Mount> mounts = {}) {
    exporter_.emplace(QUILLMON_BINARY,
                      RunningExporter::Options{
                          .args = std::move(args), .mounts = std::move(mounts), .procFiles = {}});
    ASSERT_TRUE(exporter_->Start());
  }

  void ExpectHealthy(const std::string& when) {
    const auto health = exporter_->Client(kBound).Get("/healthz");
    ASSERT_TRUE(health.has_value()) << when << ": " << health.error().Message();
    EXPECT_EQ(health->status, 200u) << when;
  }

  std::optional<RunningExporter> exporter_;
};

// A hwmon chip whose temperature input is a named pipe held open for
// writing: a read of it waits for ever, as on a stuck I2C sensor.
class StuckSensor {
 public:
  StuckSensor() {
    sys_.WriteFile("class/hwmon/hwmon0/name", "stuck\n");
    const std::string pipe = sys_.Path("class/hwmon/hwmon0/temp1_input");
    if (::mkfifo(pipe.c_str(), 0644) == 0)
      writer_ = UniqueFd(::open(pipe.c_str(), O_RDWR | O_CLOEXEC));
  }
  bool Ready() const { return static_cast<bool>(writer_); }
  std::vector<Mount> Mounts() const {
    return {{.source = sys_.Root(), .target = "/sys", .fsType = ""}};
  }

 private:
  FixtureTree sys_;
  UniqueFd writer_;
};

// Eight hwmon chips served by slow_sysfs, where the third chip's driver never
// answers a temperature read: a stuck driver behind a real file system, not
// a pipe. The others answer at once.
class StuckDriver {
 public:
  StuckDriver() {
    for (int chip = 0; chip < 8; ++chip) {
      const std::string dir = "sys/devices/virtual/hwmon/hwmon" + std::to_string(chip);
      tree_.WriteFile(dir + "/name", "chip" + std::to_string(chip) + "\n");
      tree_.WriteFile(dir + "/temp1_input", "42000\n");
      tree_.Symlink("../../devices/virtual/hwmon/hwmon" + std::to_string(chip),
                    "sys/class/hwmon/hwmon" + std::to_string(chip));
    }
    fuse_.emplace(tree_.Path("sys"), tree_.Path("slow"),
                  std::vector<std::string>{"*/hwmon2/temp1_input=never"});
  }
  std::string Failure() const { return fuse_->Failure(); }
  std::vector<Mount> Mounts() const {
    return {{.source = tree_.Path("slow"), .target = "/sys", .fsType = ""}};
  }

 private:
  FixtureTree tree_;
  std::optional<SlowSysfs> fuse_;
};

struct StuckOutcome {
  int unavailable = 0;  // answered 503
  int unanswered = 0;   // no answer within the bound
  int other = 0;
  std::vector<std::string> bodies;  // of the 503 answers
};

// `count` scrapes at once, each on a connection of its own.
StuckOutcome ScrapeAtOnce(std::uint16_t port, int count) {
  std::vector<Result<HttpResponse>> answers(count, Fail(Error("not scraped")));
  {
    std::vector<std::jthread> scrapers;
    for (int i = 0; i < count; ++i) {
      scrapers.emplace_back([&answers, port, i] {
        HttpClient client("127.0.0.1", port, kStuckBound);
        answers[i] = client.Get("/metrics");
      });
    }
  }
  StuckOutcome outcome;
  for (const auto& answer : answers) {
    if (!answer) {
      ++outcome.unanswered;
    } else if (answer->status == 503) {
      ++outcome.unavailable;
      outcome.bodies.push_back(answer->body);
    } else {
      ++outcome.other;
    }
  }
  return outcome;
}

// Exactly the cap's worth of scrapes hang on the stuck driver; the rest are
// refused with 503 at once.
void ExpectCapped(const StuckOutcome& outcome, int scrapes) {
  EXPECT_EQ(outcome.unanswered, kMaxRequests);
  EXPECT_EQ(outcome.unavailable, scrapes - kMaxRequests);
  EXPECT_EQ(outcome.other, 0);
}

TEST_F(ResourceLimitsTest, StuckScrapesAreCappedAndTheRestAnsweredAtOnce) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  StuckSensor sensor;
  ASSERT_TRUE(sensor.Ready());
  Start({}, sensor.Mounts());
  const long threadsBefore = ProcessStatusField(exporter_->Process().Pid(), "Threads").value_or(0);

  constexpr int kScrapes = 100;
  const StuckOutcome outcome = ScrapeAtOnce(exporter_->Port(), kScrapes);
  ExpectCapped(outcome, kScrapes);
  for (const std::string& body : outcome.bodies) {
    EXPECT_THAT(body, HasSubstr("503 Service Unavailable: ")) << body;
  }
  // One worker per scrape in progress, never one per scrape asked for.
  const long threads = ProcessStatusField(exporter_->Process().Pid(), "Threads").value_or(0);
  EXPECT_LE(threads, threadsBefore + kMaxRequests);

  ExpectHealthy("with every worker stuck");
  HttpClient client("127.0.0.1", exporter_->Port(), kBound);
  const auto refused = client.Get("/metrics");
  ASSERT_TRUE(refused.has_value()) << refused.error().Message();
  EXPECT_EQ(refused->status, 503u);
  EXPECT_EQ(refused->Header("Content-Type"), "text/plain; charset=utf-8");

  EXPECT_TRUE(exporter_->Stop());
  // The refusals came within a few seconds: a handful of warning lines.
  const int warnings = CountLines(exporter_->Log(), "Scrape refused with 503");
  EXPECT_GE(warnings, 1);
  EXPECT_LE(warnings, 5);
}

// Scrapes read chips in parallel: each stuck scrape may hold reader threads
// besides its worker, but the readers are shared and bounded, the cap on
// scrapes still holds, health answers, and SIGTERM still ends the service.
TEST_F(ResourceLimitsTest, AStuckDriverBehindFuseLeavesTheScrapingBounded) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  if (const std::string why = SlowSysfs::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  StuckDriver driver;
  ASSERT_EQ(driver.Failure(), "");
  constexpr int kFanOut = 4;
  Start({"--collector.parallel-reads=" + std::to_string(kFanOut)}, driver.Mounts());
  const long threadsBefore = ProcessStatusField(exporter_->Process().Pid(), "Threads").value_or(0);

  constexpr int kScrapes = 60;
  const StuckOutcome outcome = ScrapeAtOnce(exporter_->Port(), kScrapes);
  ExpectCapped(outcome, kScrapes);
  // A worker per scrape in progress and the readers shared by every scrape
  // (as many as the fan-out), never a thread per chip or per scrape asked for.
  const long threads = ProcessStatusField(exporter_->Process().Pid(), "Threads").value_or(0);
  EXPECT_LE(threads, threadsBefore + kMaxRequests + kFanOut);
  ExpectHealthy("with every scrape stuck on one driver");
  EXPECT_TRUE(exporter_->Stop());
}

TEST_F(ResourceLimitsTest, TaskLimitBelowTheCapRefusesScrapesWithoutAborting) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  StuckSensor sensor;
  ASSERT_TRUE(sensor.Ready());
  Start({}, sensor.Mounts());
  const long threads = ProcessStatusField(exporter_->Process().Pid(), "Threads").value_or(0);
  ASSERT_GT(threads, 0);
  // Room for a few workers only, well below the cap of 40.
  constexpr long kWorkers = 8;
  auto group = PidsCgroup::Make(threads + kWorkers);
  if (!group) GTEST_SKIP() << "no writable pids cgroup controller";
  ASSERT_TRUE(group->Add(exporter_->Process().Pid()));

  const StuckOutcome outcome = ScrapeAtOnce(exporter_->Port(), 100);
  EXPECT_EQ(outcome.other, 0);
  EXPECT_LE(outcome.unanswered, kWorkers);
  EXPECT_GE(outcome.unavailable, 100 - kWorkers);
  EXPECT_GT(group->Refusals(), 0);
  int cannotStart = 0;
  for (const std::string& body : outcome.bodies) {
    cannotStart += body.find("cannot start a scrape worker: resource temporarily unavailable") !=
                   std::string::npos;
  }
  EXPECT_GT(cannotStart, 0);
  EXPECT_TRUE(exporter_->Process().Running());
  ExpectHealthy("at the task limit");
  EXPECT_TRUE(exporter_->Stop());
}

TEST_F(ResourceLimitsTest, HostileConnectionsHoldBoundedMemory) {
  constexpr int kBodies = 1000;
  constexpr int kHeaders = 2000;
  if (!RaiseOpenFilesLimit(kBodies + kHeaders + 256))
    GTEST_SKIP() << "open-files hard limit too low";
  // Every hostile connection is let in: the cap does not hide what each costs.
  Start({"--web.max-connections=4000"});
  const long idleKib = ProcessStatusField(exporter_->Process().Pid(), "VmRSS").value_or(0);

  std::vector<RawConnection> hostile;
  hostile.reserve(kBodies + kHeaders);
  // Large bodies, sent slowly: declared whole, and in chunks.
  const std::string piece(16 * 1024, 'b');
  for (int i = 0; i < kBodies; ++i) {
    hostile.emplace_back(exporter_->Port(), kBound);
    ASSERT_TRUE(hostile.back().Connected());
    const std::string head =
        i % 2 == 0
            ? "POST /healthz HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n"
            : "POST /healthz HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n4000\r\n";
    // The server may refuse and close at any point: a failed send is fine.
    (void)hostile.back().Send(head + piece);
  }
  // Headers that stop just short of the limit and never end.
  const std::string header = "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(63 * 1024, 'h');
  for (int i = 0; i < kHeaders; ++i) {
    hostile.emplace_back(exporter_->Port(), kBound);
    ASSERT_TRUE(hostile.back().Connected());
    ASSERT_TRUE(hostile.back().Send(header));
  }
  ExpectHealthy("under hostile connections");
  const long loadedKib = ProcessStatusField(exporter_->Process().Pid(), "VmRSS").value_or(0);
  // What each kind may hold: one header up to its 64 KiB limit and its read
  // buffer; a body is refused beyond 8 KiB.
  constexpr long kBoundKib = 320 * 1024 + kSanitizerQuarantineKib;
  if (kResidentMemoryIsMeaningful) {
    EXPECT_LT(loadedKib - idleKib, kBoundKib) << "idle " << idleKib << " KiB, loaded " << loadedKib;
  }
  RecordProperty("rss_idle_kib", std::to_string(idleKib));
  RecordProperty("rss_hostile_kib", std::to_string(loadedKib));
  hostile.clear();
  ExpectHealthy("after the hostile connections closed");
  EXPECT_TRUE(exporter_->Stop());
}

TEST_F(ResourceLimitsTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  Start({"--web.max-connections=10"});
  std::vector<RawConnection> held;
  for (int i = 0; i < 10; ++i) {
    held.emplace_back(exporter_->Port(), kBound);
    ASSERT_TRUE(held.back().Connected());
    ASSERT_TRUE(held.back().Send("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  // The held ones were answered, so each was accepted before the next.
  RawConnection extra(exporter_->Port(), kBound);
  ASSERT_TRUE(extra.Connected());
  const auto outcome = extra.Exchange("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_FALSE(outcome.timedOut);
  EXPECT_EQ(outcome.received, "");
  held.clear();
  // Room again once they have gone.
  for (int attempt = 0; attempt < 100; ++attempt) {
    HttpClient client("127.0.0.1", exporter_->Port(), kBound);
    if (client.Get("/healthz").has_value()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ExpectHealthy("after the held connections closed");
  EXPECT_TRUE(exporter_->Stop());
  EXPECT_THAT(exporter_->Log(), HasSubstr("Connection refused: 10 connections open"));
}

TEST_F(ResourceLimitsTest, OutOfDescriptorsAScrapeIsUnavailableNotThin) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  const std::string fixtures = QUILLMON_FIXTURES_DIR;
  Start({}, {{.source = fixtures + "/hwmon-desktop/sys", .target = "/sys", .fsType = ""}});
  HttpClient client("127.0.0.1", exporter_->Port(), kBound);
  const auto whole = client.Get("/metrics");
  ASSERT_TRUE(whole.has_value()) << whole.error().Message();
  ASSERT_EQ(whole->status, 200u);
  ASSERT_THAT(whole->body, HasSubstr("node_hwmon_temp_celsius"));

  // The connection is open already; every descriptor number below the new
  // soft limit is taken, so the scrape's first open fails.
  const pid_t pid = exporter_->Process().Pid();
  std::set<int> taken;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    taken.insert(std::stoi(entry.path().filename().string()));
  }
  int lowestFree = 0;
  while (taken.contains(lowestFree)) ++lowestFree;
  rlimit before{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  const rlimit tight{static_cast<rlim_t>(lowestFree), before.rlim_max};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &tight, nullptr), 0);
  const auto starved = client.Get("/metrics");
  ASSERT_TRUE(starved.has_value()) << starved.error().Message();
  EXPECT_EQ(starved->status, 503u) << starved->body.substr(0, 200);
  EXPECT_THAT(starved->body, HasSubstr("too many open files"));
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health.has_value()) << health.error().Message();
  EXPECT_EQ(health->status, 200u);

  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  const auto again = client.Get("/metrics");
  ASSERT_TRUE(again.has_value()) << again.error().Message();
  EXPECT_EQ(again->status, 200u);
  EXPECT_TRUE(exporter_->Stop());
}

}  // namespace
}  // namespace quillmon::testing
