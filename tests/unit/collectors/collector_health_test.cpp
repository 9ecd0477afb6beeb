/*
 * Checks how MonitoredCollector turns what happens in a wrapped collector into duration and
 * success samples and into a log line. Most tests collect from fixture trees while a
 * ScopedFileFault makes one file fail, then look at the samples in a CollectingSink; one goes
 * through a registry and a whole scrape to compare strict and partial pages. The fault reader and
 * the logger are shared by the whole process. So a fault lives only in the scope that needs it,
 * and a test that raises the log level sets the default log again before its checks.
 */
#include "collectors/collector_health.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "collectors/drm_collector.h"
#include "collectors/edac_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "collectors/watchdog_collector.h"
#include "log/file_rotator.h"
#include "log/logger.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"

namespace quillmon::collectors {
namespace {

const std::string kLaptop = std::string(QUILLMON_FIXTURES_DIR) + "/laptop/sys";
const std::string kServer = std::string(QUILLMON_FIXTURES_DIR) + "/server/sys";

// One collector, and a file of its fixture whose failure must cost it output.
struct HealthCase {
  std::string name;
  std::function<std::shared_ptr<metrics::Metric>()> make;
  std::string failingFile;  // fails to read in the failing run
  bool othersServed;        // the class has other devices, served meanwhile
};

// One device's file of every collector that reads devices of a class.
std::vector<HealthCase> Cases() {
  // The fault is set after a healthy collection by the same object, so each failing file must be
  // one that the collector reads again on later scrapes. A file read once and remembered would
  // show no attempt.
  return {
      {"thermal_zone", [] { return std::make_shared<ThermalZoneCollector>(kLaptop); },
       kLaptop + "/class/thermal/thermal_zone1/temp", true},
      {"power_supply", [] { return std::make_shared<PowerSupplyCollector>(kLaptop); },
       kLaptop + "/class/power_supply/BAT0/energy_now", true},
      {"rapl", [] { return std::make_shared<RaplCollector>(kLaptop); },
       kLaptop + "/class/powercap/intel-rapl:0/energy_uj", true},
      {"nvme", [] { return std::make_shared<NVMeCollector>(kServer); },
       kServer + "/class/nvme/nvme1/serial", true},
      {"watchdog", [] { return std::make_shared<WatchdogCollector>(kServer); },
       kServer + "/class/watchdog/watchdog1/identity", true},
      {"edac", [] { return std::make_shared<EdacCollector>(kServer); },
       kServer + "/devices/system/edac/mc/mc0/csrow1/ue_count", false},
      {"drm", [] { return std::make_shared<DrmCollector>(kServer); },
       kServer + "/class/drm/card0/device/uevent", false},
  };
}

TEST(CollectorHealthTest, SuccessIsZeroOnlyWhenAReadFailureDroppedOutput) {
  for (const HealthCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    // The last argument turns the health samples on. One object serves both runs, so success has
    // to fall from 1 to 0 between two scrapes.
    MonitoredCollector monitored(c.name, c.make(), true);
    testing::CollectingSink healthy;
    monitored.Collect(healthy);
    EXPECT_EQ(healthy.Value("quillmon_scrape_collector_success", {{"collector", c.name}}), 1.0);
    const auto duration =
        healthy.Value("quillmon_scrape_collector_duration_seconds", {{"collector", c.name}});
    // Stops the test here when the sample is missing, since the next line reads the value.
    ASSERT_TRUE(duration.has_value());
    EXPECT_GE(*duration, 0.0);

    // The fault is at the read, the default stage: the file opens and then gives EIO, so the
    // device is present but broken, not absent.
    const ScopedFileFault fault(c.failingFile, EIO);
    testing::CollectingSink failing;
    monitored.Collect(failing);
    EXPECT_GT(fault.Attempts(), 0);
    EXPECT_EQ(failing.Value("quillmon_scrape_collector_success", {{"collector", c.name}}), 0.0);
    // The failing device alone is left out.
    EXPECT_LT(failing.samples.size(), healthy.samples.size());
    if (c.othersServed) {
      // Two samples are the health samples themselves, so a third shows that another device was
      // still served.
      EXPECT_GT(failing.samples.size(), 2u);
    }
    // The health samples come last, after the collector's own.
    ASSERT_GE(failing.samples.size(), 2u);
    EXPECT_EQ(failing.samples.back().Desc()->Name(), "quillmon_scrape_collector_success");
  }
}

TEST(CollectorHealthTest, MissingHardwareIsSuccessAndStatsAreOptIn) {
  // A root that does not exist stands for a machine without the hardware, which must not count as
  // a failure.
  MonitoredCollector absent("thermal_zone", std::make_shared<ThermalZoneCollector>("/nonexistent"),
                            true);
  testing::CollectingSink sink;
  absent.Collect(sink);
  // The duration differs from run to run, so it is matched only up to its value. ElementsAre also
  // proves that the collector emitted nothing of its own.
  EXPECT_THAT(sink.Lines(),
              ::testing::ElementsAre(
                  ::testing::StartsWith(
                      R"(quillmon_scrape_collector_duration_seconds{collector="thermal_zone"} )"),
                  R"(quillmon_scrape_collector_success{collector="thermal_zone"} 1)"));

  // Without stats the page is the collector's own, even when it fails.
  MonitoredCollector quiet("rapl", std::make_shared<RaplCollector>(kLaptop), false);
  testing::CollectingSink plain;
  // A bare collector over the same files gives the page to compare with, so one extra health
  // sample would show.
  std::make_shared<RaplCollector>(kLaptop)->Collect(plain);
  testing::CollectingSink watched;
  quiet.Collect(watched);
  EXPECT_EQ(watched.Lines(), plain.Lines());
}

// Emits the same series twice, as two hwmon chips of one name do.
class RepeatingCollector : public metrics::Metric {
 public:
  void Collect(metrics::SampleSink& sink) override {
    const auto desc = metrics::MetricDescriptor::New(metrics::MetricKind::Gauge,
                                                     "node_hwmon_temp_celsius", "t", {"chip"});
    // Name and label are equal but the values differ, so the test can tell which of the two
    // samples was kept.
    sink.Emit(metrics::Sample::New(desc, 40, {"dummy"}));
    sink.Emit(metrics::Sample::New(desc, 41, {"dummy"}));
  }
};

TEST(CollectorHealthTest, RepeatedSeriesIsAFailureAndPartialPagesKeepTheRest) {
  metrics::Registry registry;
  registry.Register(
      std::make_shared<MonitoredCollector>("hwmon", std::make_shared<RepeatingCollector>(), true));
  registry.Register(std::make_shared<MonitoredCollector>(
      "thermal_zone", std::make_shared<ThermalZoneCollector>(kLaptop), true));

  // Without the partial flag one repeated series fails the whole page, although the thermal zones
  // are fine.
  const auto strict = metrics::Scrape(registry, std::nullopt, std::nullopt);
  EXPECT_EQ(strict.status, 500);

  ::testing::internal::CaptureStderr();
  // Capturing starts after the strict scrape, so the logged text checked below comes from this
  // one.
  const auto partial = metrics::Scrape(registry, std::nullopt, std::nullopt, true);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(partial.status, 200);
  // The newlines tie the match to a whole line, so 400 would not pass for 40. The first sample
  // stays and the repeated one goes.
  EXPECT_THAT(partial.body, ::testing::HasSubstr("\nnode_hwmon_temp_celsius{chip=\"dummy\"} 40\n"));
  EXPECT_THAT(partial.body, ::testing::Not(::testing::HasSubstr("} 41\n")));
  EXPECT_THAT(partial.body,
              ::testing::HasSubstr("\nquillmon_scrape_collector_success{collector=\"hwmon\"} 0\n"));
  EXPECT_THAT(
      partial.body,
      ::testing::HasSubstr("\nquillmon_scrape_collector_success{collector=\"thermal_zone\"} 1\n"));
  EXPECT_THAT(partial.body, ::testing::HasSubstr("\nnode_thermal_zone_temp{"));
  EXPECT_THAT(logged, ::testing::HasSubstr("error gathering metrics"));
  EXPECT_THAT(logged, ::testing::HasSubstr("node_hwmon_temp_celsius"));
}

// Whether or not stats are on, the failure is logged at debug level with the
// file, once for repeated scrapes.
TEST(CollectorHealthTest, DroppedOutputIsLoggedAtDebugOnceWithTheFile) {
  // The log line expected below spells out thermal_zone, so that row has to stay first in the
  // table.
  const HealthCase c = Cases().front();
  MonitoredCollector monitored(c.name, c.make(), false);
  const ScopedFileFault fault(c.failingFile, EIO);
  // The message is written at debug level, so the level is raised before the capture starts.
  log::Init(nullptr, "debug");
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    testing::CollectingSink sink;
    monitored.Collect(sink);
  }
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::InitDefaultLog();
  // One read in each of the three scrapes: the failure did occur three times, and the single log
  // line is not due to a skipped read.
  EXPECT_EQ(fault.Attempts(), 3);
  const std::string line = "collector thermal_zone left out output: ";
  ASSERT_NE(logged.find(line), std::string::npos) << logged;
  // Equal first and last positions mean exactly one occurrence. Both would also be equal with
  // none, which the check above rules out.
  EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
  EXPECT_THAT(logged, ::testing::HasSubstr("input/output error"));
}

}  // namespace
}  // namespace quillmon::collectors

namespace quillmon::collectors {
namespace {

// Overlapping scrapes share one watched collector and its log limiter.
TEST(CollectorHealthConcurrentTest, OverlappingScrapesEachGetTheirOwnHealth) {
  const ScopedFileFault fault(kLaptop + "/class/powercap/intel-rapl:0/energy_uj", EIO);
  log::Init(nullptr, "debug");
  ::testing::internal::CaptureStderr();
  MonitoredCollector monitored("rapl", std::make_shared<RaplCollector>(kLaptop), true);
  // Four threads collect ten times each, so 40 collections fail, and the last one of each thread
  // comes back.
  const auto sinks = testing::CollectConcurrently(monitored, 4, 10);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  log::InitDefaultLog();
  for (const auto& sink : sinks) {
    EXPECT_EQ(sink.Value("quillmon_scrape_collector_success", {{"collector", "rapl"}}), 0.0);
  }
  const std::string line = "collector rapl left out output: ";
  EXPECT_NE(logged.find(line), std::string::npos) << logged;
  // The 40 failures must still give one line, which holds only if the threads share the limiter's
  // memory of what was logged.
  EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
}

}  // namespace
}  // namespace quillmon::collectors
