#include "collectors/thermal_throttle_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Stage = ScopedFileFault::Stage;

// One CPU of devices/system/cpu as the kernel shows an online Intel CPU:
// its topology and its thermal_throttle counters (decimal, time in ms).
// `online` empty: no online file (a CPU the kernel cannot take offline).
void WriteCpu(const testing::FixtureTree& tree, int cpu, int package, int core, int coreCount,
              int packageCount, const std::string& online = "1", bool times = true) {
  const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu) + "/";
  if (!online.empty()) tree.WriteFile(dir + "online", online + "\n");
  tree.WriteFile(dir + "topology/physical_package_id", std::to_string(package) + "\n");
  tree.WriteFile(dir + "topology/core_id", std::to_string(core) + "\n");
  const std::string tt = dir + "thermal_throttle/";
  tree.WriteFile(tt + "core_throttle_count", std::to_string(coreCount) + "\n");
  tree.WriteFile(tt + "package_throttle_count", std::to_string(packageCount) + "\n");
  if (times) {
    tree.WriteFile(tt + "core_throttle_total_time_ms", std::to_string(coreCount * 250) + "\n");
    tree.WriteFile(tt + "core_throttle_max_time_ms", "250\n");
    tree.WriteFile(tt + "package_throttle_total_time_ms",
                   std::to_string(packageCount * 1500) + "\n");
    tree.WriteFile(tt + "package_throttle_max_time_ms", "1500\n");
  }
}

// An offline CPU: the kernel has taken its topology and thermal_throttle
// folders away.
void WriteOfflineCpu(const testing::FixtureTree& tree, int cpu) {
  tree.WriteFile("devices/system/cpu/cpu" + std::to_string(cpu) + "/online", "0\n");
}

// Two packages of two cores with two hyper-threads each, numbered as Linux
// numbers them (the siblings of cpu0-3 are cpu4-7); cpu6 is offline, and
// the siblings' counts differ so that the CPU read shows.
void WriteTwoPackages(const testing::FixtureTree& tree) {
  tree.WriteFile("devices/system/cpu/online", "0-5,7\n");
  tree.WriteFile("devices/system/cpu/cpufreq/policy0/scaling_cur_freq", "800000\n");
  tree.MakeDir("devices/system/cpu/cpuidle");
  WriteCpu(tree, 0, 0, 0, 3, 7, "");
  WriteCpu(tree, 1, 0, 1, 0, 7);
  WriteCpu(tree, 2, 1, 0, 12, 2);
  WriteCpu(tree, 3, 1, 1, 1, 2);
  WriteCpu(tree, 4, 0, 0, 4, 8);
  WriteCpu(tree, 5, 0, 1, 99, 8);
  WriteOfflineCpu(tree, 6);
  WriteCpu(tree, 7, 1, 1, 2, 3);
}

TEST(ThermalThrottleCollectorTest, OneSeriesPerPhysicalCoreAndPackage) {
  testing::FixtureTree tree;
  WriteTwoPackages(tree);
  testing::CollectingSink sink;
  ThermalThrottleCollector(tree.Root()).Collect(sink);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              R"(node_cpu_core_throttles_total{core="0",package="0"} 3)",
                              R"(node_cpu_core_throttle_seconds_total{core="0",package="0"} 0.75)",
                              R"(node_cpu_package_throttles_total{package="0"} 7)",
                              R"(node_cpu_package_throttle_seconds_total{package="0"} 10.5)",
                              R"(node_cpu_core_throttles_total{core="1",package="0"} 0)",
                              R"(node_cpu_core_throttle_seconds_total{core="1",package="0"} 0)",
                              R"(node_cpu_core_throttles_total{core="0",package="1"} 12)",
                              R"(node_cpu_core_throttle_seconds_total{core="0",package="1"} 3)",
                              R"(node_cpu_package_throttles_total{package="1"} 2)",
                              R"(node_cpu_package_throttle_seconds_total{package="1"} 3)",
                              R"(node_cpu_core_throttles_total{core="1",package="1"} 1)",
                              R"(node_cpu_core_throttle_seconds_total{core="1",package="1"} 0.25)",
                          }));
  EXPECT_THAT(sink.dropped, IsEmpty());
}

// A core whose first CPU is offline is read through its online sibling,
// and CPUs come in number order: cpu10 after cpu9.
TEST(ThermalThrottleCollectorTest, TheFirstOnlineCpuOfACoreIsRead) {
  testing::FixtureTree tree;
  WriteOfflineCpu(tree, 0);
  for (int cpu = 1; cpu <= 10; ++cpu) WriteCpu(tree, cpu, 0, cpu % 5, cpu, 40 + cpu);
  const auto throttles = ReadCoreThrottles(tree.Root());
  std::vector<std::pair<std::string, std::uint64_t>> cores;
  std::vector<std::uint64_t> packageCounts;
  for (const auto& t : throttles) {
    ASSERT_TRUE(t.has_value()) << t.error().Message();
    cores.emplace_back(t->core, *t->coreCount);
    if (t->packageCount) packageCounts.push_back(*t->packageCount);
  }
  // cpu5 (core 0) is the first of core 0 that is online, cpu10 its sibling.
  EXPECT_EQ(cores, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}, {"0", 5}}));
  EXPECT_EQ(packageCounts, (std::vector<std::uint64_t>{41}));
}

// Kernels before 5.8 have the counts only; a CPU without package thermal
// status has no package files; AMD CPUs have no thermal_throttle at all.
TEST(ThermalThrottleCollectorTest, OnlyTheCountersTheKernelOffers) {
  testing::FixtureTree tree;
  WriteCpu(tree, 0, 0, 0, 5, 6, "", false);
  WriteCpu(tree, 1, 1, 0, 2, 0, "1", false);
  tree.Remove("devices/system/cpu/cpu1/thermal_throttle/package_throttle_count");
  tree.WriteFile("devices/system/cpu/cpu2/topology/physical_package_id", "2\n");
  tree.WriteFile("devices/system/cpu/cpu2/topology/core_id", "0\n");
  testing::CollectingSink sink;
  ThermalThrottleCollector(tree.Root()).Collect(sink);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              R"(node_cpu_core_throttles_total{core="0",package="0"} 5)",
                              R"(node_cpu_package_throttles_total{package="0"} 6)",
                              R"(node_cpu_core_throttles_total{core="0",package="1"} 2)",
                          }));
  EXPECT_THAT(sink.dropped, IsEmpty());
}

// Each case breaks a file of cpu1 (package 0, core 1, whose sibling is
// cpu5). A topology or online failure leaves that CPU out, and its
// sibling stands for the core; a counter failure leaves the core out.
TEST(ThermalThrottleCollectorTest, AFailingCpuIsLeftOutAlone) {
  const struct {
    std::string name;
    std::string file;     // in cpu1
    std::string content;  // written first unless empty
    int errnum;
    std::string core1;  // the core 1 count of package 0 served; empty: none
  } cases[] = {
      {"online unreadable", "online", "", EIO, "99"},
      {"online not a number", "online", "yes\n", 0, "99"},
      {"package id unreadable", "topology/physical_package_id", "", EIO, "99"},
      {"core id without data", "topology/core_id", "", ENODATA, "99"},
      {"core id not a number", "topology/core_id", "one\n", 0, "99"},
      {"count unreadable", "thermal_throttle/core_throttle_count", "", EIO, ""},
      {"time not decimal", "thermal_throttle/core_throttle_total_time_ms", "0x10\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteTwoPackages(tree);
    const std::string relative = "devices/system/cpu/cpu1/" + c.file;
    if (!c.content.empty()) tree.WriteFile(relative, c.content);
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(relative), c.errnum);
    testing::CollectingSink sink;
    ThermalThrottleCollector(tree.Root()).Collect(sink);
    const auto core1 =
        sink.Value("node_cpu_core_throttles_total", {{"core", "1"}, {"package", "0"}});
    if (c.core1.empty()) {
      EXPECT_EQ(core1, std::nullopt);
    } else {
      EXPECT_EQ(core1, std::stod(c.core1));
    }
    // The other cores and both packages are served.
    EXPECT_EQ(sink.Named("node_cpu_core_throttles_total").size(), c.core1.empty() ? 3u : 4u);
    EXPECT_EQ(sink.Value("node_cpu_package_throttles_total", {{"package", "0"}}), 7);
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path(relative)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
  }
}

TEST(ThermalThrottleCollectorTest, NoCpusOrNoRootEmitsNothing) {
  testing::FixtureTree tree;
  testing::CollectingSink sink;
  ThermalThrottleCollector(tree.Path("sys")).Collect(sink);
  ThermalThrottleCollector(tree.Root()).Collect(sink);
  EXPECT_THAT(sink.Lines(), IsEmpty());
  EXPECT_THAT(sink.dropped, IsEmpty());
}

TEST(ThermalThrottleCollectorConcurrencyTest, OverlappingScrapesSeeTheSameSamples) {
  testing::FixtureTree tree;
  WriteTwoPackages(tree);
  ThermalThrottleCollector collector(tree.Root());
  const auto expected = testing::CollectLines(collector);
  ASSERT_EQ(expected.size(), 12u);
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
