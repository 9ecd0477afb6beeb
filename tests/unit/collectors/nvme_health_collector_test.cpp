#include "collectors/nvme_health_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iterator>
#include <set>
#include <thread>

#include "fake_nvme_controllers.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "support/collecting_sink.h"
#include "support/fixture_tree.h"
#include "support/promtool.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Controller = FakeNvmeControllers::Controller;
using std::chrono_literals::operator""h;
using std::chrono_literals::operator""ms;

// Writes `value` little-endian into `bytes` bytes at `offset`, as the
// controller's data structures hold their fields.
template <std::size_t N>
void Put(std::array<std::uint8_t, N>& data, std::size_t offset, std::uint64_t value,
         std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) data.at(offset + i) = (value >> (8 * i)) & 0xff;
}

// Identify Controller: VER at bytes 83:80, CNTRLTYPE at byte 111.
IdentifyControllerData IdentifyAnswer(std::uint32_t version = 0x00010400,
                                      std::uint8_t controllerType = 1) {
  IdentifyControllerData data{};
  Put(data, 80, version, 4);
  data[111] = controllerType;
  return data;
}

// A health log with a value in every field, at the byte offsets of the
// SMART / Health Information log page.
HealthLogData HealthLog() {
  HealthLogData log{};
  log[0] = 0x05;               // critical warning: spare (bit 0) and reliability (bit 2)
  Put(log, 1, 310, 2);         // composite temperature, kelvins
  log[3] = 87;                 // available spare, %
  log[4] = 10;                 // available spare threshold, %
  log[5] = 112;                // percentage used: past the rated life
  Put(log, 32, 1000, 8);       // data units read
  Put(log, 48 + 8, 1, 8);      // data units written: 2^64, the upper half only
  Put(log, 64, 123456789, 8);  // host read commands
  Put(log, 80, ~0ull, 8);      // host write commands: 2^64 - 1
  Put(log, 96, 30, 8);         // controller busy time, minutes
  Put(log, 112, 42, 8);        // power cycles
  Put(log, 128, 1000, 8);      // power-on hours
  Put(log, 144, 3, 8);         // unsafe shutdowns
  Put(log, 160, 2, 8);         // media and data integrity errors
  Put(log, 176, 7, 8);         // error information log entries
  Put(log, 192, 5, 4);         // warning composite temperature time, minutes
  Put(log, 196, 1, 4);         // critical composite temperature time, minutes
  Put(log, 200, 305, 2);       // temperature sensor 1
  Put(log, 204, 300, 2);       // temperature sensor 3; 2 and 4 to 8 report none
  return log;
}

Controller Healthy() {
  return {.identify = IdentifyAnswer(), .log = HealthLog()};
}

// A sysfs tree listing `names` under class/nvme, and fake controllers for
// them (healthy unless changed) at <dev>/<name>.
struct Machine {
  explicit Machine(std::vector<std::string> names) {
    for (const std::string& name : names) {
      AddController(name);
      fake->Set(DevicePath(name), Healthy());
    }
  }
  ~Machine() { fake->Release(); }

  void AddController(const std::string& name) const {
    tree.WriteFile("class/nvme/" + name + "/state", "live\n");
  }
  std::string DevicePath(const std::string& name) const { return "/fake/dev/" + name; }
  std::shared_ptr<NvmeHealthCollector> Collector(std::chrono::nanoseconds interval = 1h,
                                                 std::chrono::nanoseconds deadline = 10000ms) {
    return std::make_shared<NvmeHealthCollector>(tree.Root(), "/fake/dev", interval, fake,
                                                 deadline);
  }

  testing::FixtureTree tree;
  std::shared_ptr<FakeNvmeControllers> fake = std::make_shared<FakeNvmeControllers>();
};

testing::CollectingSink Scrape(NvmeHealthCollector& collector) {
  testing::CollectingSink sink;
  collector.Collect(sink);
  return sink;
}

std::optional<double> Value(const testing::CollectingSink& sink, const std::string& name,
                            const std::string& device = "nvme0") {
  return sink.Value(name, {{"device", device}});
}

TEST(NvmeHealthCollectorTest, ServesEveryFieldInBaseUnits) {
  Machine machine({"nvme0"});
  const auto sink = Scrape(*machine.Collector());
  EXPECT_THAT(sink.dropped, IsEmpty());

  const std::pair<std::string_view, double> expected[] = {
      {kNvmeHealthUpMetric, 1},
      {kNvmeCriticalWarningMetric, 5},
      {kNvmeAvailableSpareRatioMetric, 0.87},
      {kNvmeAvailableSpareThresholdRatioMetric, 0.10},
      {kNvmePercentageUsedRatioMetric, 1.12},
      {kNvmeDataReadBytesTotalMetric, 1000 * 512000.0},
      {kNvmeDataWrittenBytesTotalMetric, std::ldexp(1.0, 64) * 512000.0},
      {kNvmeHostReadCommandsTotalMetric, 123456789},
      {kNvmeHostWriteCommandsTotalMetric, 18446744073709551615.0},
      {kNvmeControllerBusySecondsTotalMetric, 30 * 60},
      {kNvmePowerCyclesTotalMetric, 42},
      {kNvmePowerOnSecondsTotalMetric, 1000 * 3600},
      {kNvmeUnsafeShutdownsTotalMetric, 3},
      {kNvmeMediaErrorsTotalMetric, 2},
      {kNvmeErrorLogEntriesTotalMetric, 7},
      {kNvmeWarningTemperatureSecondsTotalMetric, 5 * 60},
      {kNvmeCriticalTemperatureSecondsTotalMetric, 60},
  };
  for (const auto& [name, value] : expected) {
    const auto served = Value(sink, std::string(name));
    ASSERT_TRUE(served.has_value()) << name;
    EXPECT_DOUBLE_EQ(*served, value) << name;
  }
  for (const auto& [bit, set] :
       {std::pair{"0", 1}, {"1", 0}, {"2", 1}, {"3", 0}, {"4", 0}, {"5", 0}}) {
    EXPECT_EQ(
        sink.Value(std::string(kNvmeCriticalWarningBitMetric), {{"device", "nvme0"}, {"bit", bit}}),
        set)
        << bit;
  }
  // The composite has an empty sensor label (none, to Prometheus); only the
  // sensors that report follow.
  const auto temperatures = sink.Named(std::string(kNvmeTemperatureCelsiusMetric));
  ASSERT_EQ(temperatures.size(), 3u);
  const std::pair<std::string, double> sensors[] = {{"", 36.85}, {"1", 31.85}, {"3", 26.85}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(temperatures[i].Labels()[1].value, sensors[i].first);
    EXPECT_NEAR(temperatures[i].Value(), sensors[i].second, 1e-9);
  }
  // Nothing else: the families above, six bits and three temperatures.
  EXPECT_EQ(sink.samples.size(), std::size(expected) + 6 + 3);
}

TEST(NvmeHealthCollectorTest, SendsIdentifyOnceAndTheLogAtMostOncePerInterval) {
  Machine machine({"nvme0"});
  const std::string path = machine.DevicePath("nvme0");
  auto collector = machine.Collector(1h);
  const auto first = Scrape(*collector);
  machine.fake->Change(path, [](Controller& c) { c.log[5] = 13; });
  const auto second = Scrape(*collector);
  // Within the interval the last reading is served, unasked.
  EXPECT_EQ(second.Lines(), first.Lines());
  EXPECT_THAT(machine.fake->OpcodesSentTo(path), ElementsAre(kAdminIdentify, kAdminGetLogPage));

  // The two commands as the controller receives them: Identify Controller
  // (CNS 01h) of 4096 bytes; Get Log Page of the health log (LID 02h) of
  // the whole controller, 128 dwords (NUMD 127), keeping the asynchronous
  // event (bit 15) for this version 1.4 controller; nothing else set.
  const auto sent = machine.fake->Sent();
  ASSERT_EQ(sent.size(), 2u);
  const nvme_admin_cmd& identify = sent[0].command;
  EXPECT_EQ(identify.nsid, 0u);
  EXPECT_EQ(identify.cdw10, 0x01u);
  EXPECT_EQ(identify.data_len, 4096u);
  const nvme_admin_cmd& log = sent[1].command;
  EXPECT_EQ(log.nsid, 0xffffffffu);
  EXPECT_EQ(log.cdw10, 0x007f8002u);
  EXPECT_EQ(log.data_len, 512u);
  for (const nvme_admin_cmd& command : {identify, log}) {
    EXPECT_EQ(command.flags, 0);
    EXPECT_EQ(command.cdw2 | command.cdw3 | command.cdw11 | command.cdw12 | command.cdw13 |
                  command.cdw14 | command.cdw15,
              0u);
    EXPECT_EQ(command.metadata, 0u);
    EXPECT_EQ(command.metadata_len, 0u);
    EXPECT_EQ(command.timeout_ms, 0u);  // the driver's own admin timeout
  }

  // With no interval each scrape reads the log again, and only the log.
  auto eager = machine.Collector(0ms);
  Scrape(*eager);
  const auto fresh = Scrape(*eager);
  EXPECT_DOUBLE_EQ(*Value(fresh, std::string(kNvmePercentageUsedRatioMetric)), 0.13);
  EXPECT_THAT(machine.fake->OpcodesSentTo(path),
              ElementsAre(kAdminIdentify, kAdminGetLogPage, kAdminIdentify, kAdminGetLogPage,
                          kAdminGetLogPage));
}

// Retain Asynchronous Event is defined from version 1.3 on; before it the
// bit is reserved and must stay clear. VER is 0 before version 1.2.
TEST(NvmeHealthCollectorTest, KeepsTheAsynchronousEventFromVersion13On) {
  const struct {
    std::uint32_t version;
    bool retains;
  } cases[] = {{0, false},         {0x00010100, false}, {0x00010201, false},
               {0x00010300, true}, {0x00010400, true},  {0x00020000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    Machine machine({"nvme0"});
    machine.fake->Change(machine.DevicePath("nvme0"),
                         [&](Controller& k) { k.identify = IdentifyAnswer(c.version); });
    EXPECT_EQ(*Value(Scrape(*machine.Collector()), std::string(kNvmeHealthUpMetric)), 1);
    const auto sent = machine.fake->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].command.cdw10, c.retains ? 0x007f8002u : 0x007f0002u);
  }
}

// A discovery controller (type 2) has no health log: it is not asked for
// one and not served. Types 1 (I/O), 3 (administrative) and 0 (from before
// the field) are.
TEST(NvmeHealthCollectorTest, AsksOnlyControllersWithAHealthLog) {
  for (const std::uint8_t type : {0, 1, 2, 3}) {
    SCOPED_TRACE(type);
    Machine machine({"nvme0"});
    const std::string path = machine.DevicePath("nvme0");
    machine.fake->Change(path,
                         [&](Controller& c) { c.identify = IdentifyAnswer(0x00010400, type); });
    auto collector = machine.Collector(0ms);
    Scrape(*collector);
    const auto sink = Scrape(*collector);
    EXPECT_THAT(sink.dropped, IsEmpty());
    if (type == 2) {
      EXPECT_THAT(sink.samples, IsEmpty());
      EXPECT_THAT(machine.fake->OpcodesSentTo(path), ElementsAre(kAdminIdentify));
    } else {
      EXPECT_EQ(*Value(sink, std::string(kNvmeHealthUpMetric)), 1);
      EXPECT_THAT(machine.fake->OpcodesSentTo(path),
                  ElementsAre(kAdminIdentify, kAdminGetLogPage, kAdminGetLogPage));
    }
  }
}

// Three controllers; each case breaks the middle one. It stays visible
// with health_up 0, its failure reported once per read with the device
// and errno; the others are served in full.
TEST(NvmeHealthCollectorTest, AControllerWhoseReadFailsStaysVisibleWithUpZero) {
  const struct {
    std::string name;
    std::function<void(Controller&)> breakIt;
    int errnum;
    std::string message;
  } cases[] = {
      {"no device node", [](Controller& c) { c.openErrno = ENOENT; }, ENOENT,
       "open /fake/dev/nvme1: no such file or directory"},
      {"open refused", [](Controller& c) { c.openErrno = EACCES; }, EACCES,
       "open /fake/dev/nvme1: permission denied"},
      {"identify without CAP_SYS_ADMIN", [](Controller& c) { c.identifyErrno = EACCES; }, EACCES,
       "NVMe Identify Controller on /fake/dev/nvme1: permission denied"},
      {"identify not permitted", [](Controller& c) { c.identifyErrno = EPERM; }, EPERM,
       "NVMe Identify Controller on /fake/dev/nvme1: operation not permitted"},
      {"identify not an NVMe device", [](Controller& c) { c.identifyErrno = ENOTTY; }, ENOTTY,
       "NVMe Identify Controller on /fake/dev/nvme1: inappropriate ioctl for device"},
      {"identify status", [](Controller& c) { c.identifyStatus = 0x4002; }, 0,
       "NVMe Identify Controller on /fake/dev/nvme1: the controller answered status 0x4002"},
      {"log not permitted", [](Controller& c) { c.logErrno = EPERM; }, EPERM,
       "NVMe Get Log Page (health information) on /fake/dev/nvme1: operation not permitted"},
      {"log ioctl unknown", [](Controller& c) { c.logErrno = ENOTTY; }, ENOTTY,
       "NVMe Get Log Page (health information) on /fake/dev/nvme1: inappropriate ioctl for "
       "device"},
      {"log i/o error", [](Controller& c) { c.logErrno = EIO; }, EIO,
       "NVMe Get Log Page (health information) on /fake/dev/nvme1: input/output error"},
      {"log invalid field", [](Controller& c) { c.logStatus = 0x2; }, 0,
       "NVMe Get Log Page (health information) on /fake/dev/nvme1: the controller answered "
       "status 0x2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine machine({"nvme0", "nvme1", "nvme2"});
    machine.fake->Change(machine.DevicePath("nvme1"), c.breakIt);
    auto collector = machine.Collector(1h);
    const auto sink = Scrape(*collector);
    for (const char* good : {"nvme0", "nvme2"}) {
      EXPECT_EQ(Value(sink, std::string(kNvmeHealthUpMetric), good), 1) << good;
      EXPECT_EQ(Value(sink, std::string(kNvmeMediaErrorsTotalMetric), good), 2) << good;
    }
    EXPECT_EQ(Value(sink, std::string(kNvmeHealthUpMetric), "nvme1"), 0);
    EXPECT_EQ(Value(sink, std::string(kNvmeMediaErrorsTotalMetric), "nvme1"), std::nullopt);
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_EQ(sink.dropped[0].Message(), c.message);
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);

    // The next scrape of the same period serves the same and reports nothing.
    const auto again = Scrape(*collector);
    EXPECT_EQ(again.Lines(), sink.Lines());
    EXPECT_THAT(again.dropped, IsEmpty());
  }
}

TEST(NvmeHealthCollectorTest, AFailedReadKeepsTheLastReadingAndTheNextOneMends) {
  Machine machine({"nvme0"});
  const std::string path = machine.DevicePath("nvme0");
  auto collector = machine.Collector(0ms);
  Scrape(*collector);
  machine.fake->Change(path, [](Controller& c) {
    c.logErrno = EIO;
    c.log[5] = 50;
  });
  const auto failed = Scrape(*collector);
  EXPECT_EQ(*Value(failed, std::string(kNvmeHealthUpMetric)), 0);
  EXPECT_DOUBLE_EQ(*Value(failed, std::string(kNvmePercentageUsedRatioMetric)), 1.12);
  ASSERT_EQ(failed.dropped.size(), 1u);
  EXPECT_EQ(failed.dropped[0].Errno(), EIO);

  machine.fake->Change(path, [](Controller& c) { c.logErrno = 0; });
  const auto mended = Scrape(*collector);
  EXPECT_EQ(*Value(mended, std::string(kNvmeHealthUpMetric)), 1);
  EXPECT_DOUBLE_EQ(*Value(mended, std::string(kNvmePercentageUsedRatioMetric)), 0.5);
  EXPECT_THAT(mended.dropped, IsEmpty());
  // The identity stays learned through a failed log read.
  EXPECT_THAT(machine.fake->OpcodesSentTo(path),
              ElementsAre(kAdminIdentify, kAdminGetLogPage, kAdminGetLogPage, kAdminGetLogPage));
}

// A controller whose device went away (the open fails) or that left the
// class is identified again when it is back: it may be another drive.
TEST(NvmeHealthCollectorTest, AControllerThatComesBackIsIdentifiedAgain) {
  Machine machine({"nvme0"});
  const std::string path = machine.DevicePath("nvme0");
  auto collector = machine.Collector(0ms);
  Scrape(*collector);
  machine.fake->Change(path, [](Controller& c) { c.openErrno = ENODEV; });
  EXPECT_EQ(*Value(Scrape(*collector), std::string(kNvmeHealthUpMetric)), 0);
  machine.fake->Change(path, [](Controller& c) { c.openErrno = 0; });
  EXPECT_EQ(*Value(Scrape(*collector), std::string(kNvmeHealthUpMetric)), 1);

  machine.tree.Remove("class/nvme/nvme0");
  EXPECT_THAT(Scrape(*collector).samples, IsEmpty());
  machine.AddController("nvme0");
  EXPECT_EQ(*Value(Scrape(*collector), std::string(kNvmeHealthUpMetric)), 1);
  EXPECT_THAT(machine.fake->OpcodesSentTo(path),
              ElementsAre(kAdminIdentify, kAdminGetLogPage,    // first read
                          kAdminIdentify, kAdminGetLogPage,    // after the failed open
                          kAdminIdentify, kAdminGetLogPage));  // back in the class
}

// The buffer is cleared before each command: a short answer reads as
// zeros, never as the bytes of an earlier answer. A composite temperature
// of 0 K is no temperature and is left out. Odd values are served as the
// log has them.
TEST(NvmeHealthCollectorTest, AShortAnswerReadsAsZerosNotAsOldData) {
  Machine machine({"nvme0"});
  const std::string path = machine.DevicePath("nvme0");
  auto collector = machine.Collector(0ms);
  Scrape(*collector);
  machine.fake->Change(path, [](Controller& c) {
    c.log[5] = 255;  // the most the field holds
    c.logBytes = 6;  // up to the percentage used
  });
  const auto shortAnswer = Scrape(*collector);
  EXPECT_EQ(*Value(shortAnswer, std::string(kNvmeHealthUpMetric)), 1);
  EXPECT_DOUBLE_EQ(*Value(shortAnswer, std::string(kNvmePercentageUsedRatioMetric)), 2.55);
  EXPECT_EQ(*Value(shortAnswer, std::string(kNvmeMediaErrorsTotalMetric)), 0);
  EXPECT_EQ(*Value(shortAnswer, std::string(kNvmePowerOnSecondsTotalMetric)), 0);
  EXPECT_EQ(shortAnswer.Named(std::string(kNvmeTemperatureCelsiusMetric)).size(), 1u);

  machine.fake->Change(path, [](Controller& c) { c.logBytes = 0; });
  const auto empty = Scrape(*collector);
  EXPECT_EQ(*Value(empty, std::string(kNvmeCriticalWarningMetric)), 0);
  EXPECT_THAT(empty.Named(std::string(kNvmeTemperatureCelsiusMetric)), IsEmpty());
}

// Scrapes until `done` holds for one, at most 500 times 10 ms.
testing::CollectingSink ScrapeUntil(
    NvmeHealthCollector& collector,
    const std::function<bool(const testing::CollectingSink&)>& done) {
  for (int i = 0;; ++i) {
    auto sink = Scrape(collector);
    if (done(sink) || i == 500) return sink;
    std::this_thread::sleep_for(10ms);
  }
}

// A controller that never answers holds its reading thread, not the scrape:
// past the deadline the others are served, it shows health_up 0 with its
// last reading, reported once; no second command is sent to it while the
// first hangs, and when it answers at last its reading is served.
TEST(NvmeHealthCollectorTest, AControllerThatNeverAnswersHoldsNoScrape) {
  Machine machine({"nvme0", "nvme1", "nvme2"});
  const std::string path = machine.DevicePath("nvme1");
  auto collector = machine.Collector(0ms, 50ms);
  Scrape(*collector);
  machine.fake->Change(path, [](Controller& c) {
    c.hangs = true;
    c.log[5] = 20;
  });

  const auto stuck = Scrape(*collector);
  for (const char* good : {"nvme0", "nvme2"}) {
    EXPECT_EQ(Value(stuck, std::string(kNvmeHealthUpMetric), good), 1) << good;
  }
  EXPECT_EQ(Value(stuck, std::string(kNvmeHealthUpMetric), "nvme1"), 0);
  EXPECT_DOUBLE_EQ(*Value(stuck, std::string(kNvmePercentageUsedRatioMetric), "nvme1"), 1.12);
  ASSERT_EQ(stuck.dropped.size(), 1u);
  EXPECT_THAT(stuck.dropped[0].Message(), HasSubstr("/fake/dev/nvme1: no answer within 50ms"));
  EXPECT_EQ(stuck.dropped[0].Errno(), ETIMEDOUT);

  const auto stillStuck = Scrape(*collector);
  EXPECT_EQ(Value(stillStuck, std::string(kNvmeHealthUpMetric), "nvme1"), 0);
  EXPECT_THAT(stillStuck.dropped, IsEmpty());
  EXPECT_THAT(machine.fake->OpcodesSentTo(path),
              ElementsAre(kAdminIdentify, kAdminGetLogPage, kAdminGetLogPage));

  machine.fake->Change(path, [](Controller& c) { c.hangs = false; });
  machine.fake->Release();
  const auto answered = ScrapeUntil(*collector, [](const auto& sink) {
    return Value(sink, std::string(kNvmeHealthUpMetric), "nvme1") == 1;
  });
  EXPECT_EQ(Value(answered, std::string(kNvmeHealthUpMetric), "nvme1"), 1);
  EXPECT_DOUBLE_EQ(*Value(answered, std::string(kNvmePercentageUsedRatioMetric), "nvme1"), 0.2);
}

// The threads of this process, by id. A sanitizer's runtime starts a thread
// of its own with the process's first one: a thread started and joined
// first leaves only the collector's threads to appear.
std::set<std::string> ThreadIds() {
  static const bool runtimeStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtimeStarted;
  std::set<std::string> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(entry.path().filename().string());
  }
  return ids;
}

// The threads in `now` that `before` did not have; threads of other tests
// may end meanwhile.
std::set<std::string> Started(const std::set<std::string>& before,
                              const std::set<std::string>& now) {
  std::set<std::string> started;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::inserter(started, started.end()));
  return started;
}

// Steady scraping starts no thread: every due read of every scrape goes to
// the one reader the first scrape started, the same thread each time.
TEST(NvmeHealthCollectorTest, SteadyScrapesReuseOneReaderThread) {
  Machine machine({"nvme0", "nvme1", "nvme2", "nvme3"});
  const auto before = ThreadIds();
  auto collector = machine.Collector(0ms);
  Scrape(*collector);
  const auto withReader = ThreadIds();
  EXPECT_EQ(Started(before, withReader).size(), 1u);
  for (int i = 0; i < 20; ++i) {
    const auto sink = Scrape(*collector);
    ASSERT_EQ(Value(sink, std::string(kNvmeHealthUpMetric), "nvme3"), 1);
  }
  EXPECT_THAT(Started(withReader, ThreadIds()), IsEmpty());
  // Each of the 21 scrapes read every controller.
  std::size_t logs = 0;
  for (const auto& sent : machine.fake->Sent()) logs += sent.command.opcode == kAdminGetLogPage;
  EXPECT_EQ(logs, 21u * 4);
}

// A hung controller holds one reader; the reads behind it get one more,
// and later scrapes start none: two readers however many scrapes come.
TEST(NvmeHealthCollectorTest, AHungControllerCallsInOneReaderMoreAndNoMore) {
  Machine machine({"nvme0", "nvme1", "nvme2"});
  // A deadline long enough that a busy machine's pauses look like no stall.
  auto collector = machine.Collector(0ms, 400ms);
  const auto before = ThreadIds();
  Scrape(*collector);
  machine.fake->Change(machine.DevicePath("nvme0"), [](Controller& c) { c.hangs = true; });
  for (int i = 0; i < 5; ++i) {
    const auto sink = Scrape(*collector);
    EXPECT_EQ(Value(sink, std::string(kNvmeHealthUpMetric), "nvme0"), 0);
    EXPECT_EQ(Value(sink, std::string(kNvmeHealthUpMetric), "nvme2"), 1);
  }
  EXPECT_EQ(Started(before, ThreadIds()).size(), 2u);
}

// A controller that hangs at its first read has no reading to serve: only
// health_up 0.
TEST(NvmeHealthCollectorTest, AControllerThatNeverAnsweredShowsOnlyUpZero) {
  Machine machine({"nvme0"});
  machine.fake->Change(machine.DevicePath("nvme0"), [](Controller& c) { c.hangs = true; });
  auto collector = machine.Collector(1h, 20ms);
  const auto sink = Scrape(*collector);
  EXPECT_THAT(sink.Lines(), ElementsAre(R"(node_nvme_health_up{device="nvme0"} 0)"));
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_EQ(sink.dropped[0].Errno(), ETIMEDOUT);
}

TEST(NvmeHealthCollectorTest, NoClassNoSamples) {
  testing::FixtureTree tree;
  auto fake = std::make_shared<FakeNvmeControllers>();
  NvmeHealthCollector collector(tree.Root(), "/fake/dev", 1h, fake);
  const auto sink = Scrape(collector);
  EXPECT_THAT(sink.samples, IsEmpty());
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_EQ(sink.dropped[0].Errno(), ENOENT);  // missing hardware, not a failure
  EXPECT_THAT(fake->Sent(), IsEmpty());
}

// Overlapping scrapes share the readings: each sees every controller, and
// each read is one Get Log Page however many scrapes wait for it.
TEST(NvmeHealthCollectorTest, OverlappingScrapesShareTheReadings) {
  Machine machine({"nvme0", "nvme1", "nvme2", "nvme3"});
  auto collector = machine.Collector(0ms);
  const auto expected = Scrape(*collector).Lines();
  const auto sinks = testing::CollectConcurrently(*collector, 4, 20);
  for (const auto& sink : sinks) {
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_THAT(sink.dropped, IsEmpty());
  }
  for (const auto& sent : machine.fake->Sent()) {
    EXPECT_TRUE(sent.command.opcode == kAdminIdentify || sent.command.opcode == kAdminGetLogPage);
  }
  // One Identify per controller, at the first scrape.
  std::size_t identifies = 0;
  for (const auto& sent : machine.fake->Sent()) identifies += sent.command.opcode == kAdminIdentify;
  EXPECT_EQ(identifies, 4u);
}

// The page the families make passes promtool, the composite temperature's
// empty sensor label and the counters past 2^64 included.
TEST(NvmeHealthCollectorTest, ScrapedPagePassesPromtool) {
  Machine machine({"nvme0", "nvme1"});
  metrics::Registry registry;
  registry.Register(machine.Collector());
  const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_THAT(answer.body,
              HasSubstr("node_nvme_temperature_celsius{device=\"nvme0\",sensor=\"\"}"));
  EXPECT_THAT(answer.body, HasSubstr("node_nvme_host_write_commands_total{device=\"nvme1\"} "
                                     "1.8446744073709552e+19\n"));
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  EXPECT_EQ(check.exitStatus, 0) << check.output << answer.body;
}

// The kernel's channel on devices that are no NVMe controller: a missing
// node fails its open with the path, and /dev/null refuses the ioctl with
// ENOTTY, as any other character device would.
TEST(KernelNvmeAdminChannelTest, FailsWithThePathAndErrno) {
  const auto channel = KernelNvmeAdminChannel();
  const auto missing = channel->Open("/nonexistent/nvme0");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "open /nonexistent/nvme0: no such file or directory");
  EXPECT_EQ(missing.error().Errno(), ENOENT);

  auto fd = channel->Open("/dev/null");
  ASSERT_TRUE(fd.has_value()) << fd.error().Message();
  IdentifyControllerData answer;
  nvme_admin_cmd command = IdentifyControllerCommand(answer);
  const auto status = channel->AdminCommand(fd->Get(), command);
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().Errno(), ENOTTY);
}

}  // namespace
}  // namespace quillmon::collectors
