/*
 * Builds small sysfs trees, runs CpufreqCollector over them and compares the emitted exposition
 * lines with expected ones. WriteCpu lays down one CPU's input in kHz and CpuLines gives the five
 * lines in hertz that the input should yield, so the constants in the two must change together.
 * The tests add or remove files, or arm a ScopedFileFault, before Collect runs. They then look at
 * two results in the sink: the lines that came out and the errors kept in dropped.
 */
#include "collectors/cpufreq_collector.h"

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

// A CPU with its cpufreq policy folder as the kernel links it
// (cpuN/cpufreq -> ../cpufreq/policyN); frequencies in kHz.
void WriteCpu(const testing::FixtureTree& tree, int cpu, const std::string& online,
              const std::string& cur) {
  const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu);
  // An empty string means that no online file is written, which is a different case from a file
  // holding 0.
  if (!online.empty()) tree.WriteFile(dir + "/online", online + "\n");
  const std::string policy = "devices/system/cpu/cpufreq/policy" + std::to_string(cpu);
  tree.WriteFile(policy + "/scaling_cur_freq", cur + "\n");
  tree.WriteFile(policy + "/cpuinfo_min_freq", "800000\n");
  tree.WriteFile(policy + "/cpuinfo_max_freq", "4200000\n");
  tree.WriteFile(policy + "/scaling_min_freq", "1200000\n");
  tree.WriteFile(policy + "/scaling_max_freq", "3500000\n");
  tree.WriteFile(policy + "/scaling_governor", "schedutil\n");
  // The link target is relative to the cpuN folder, so cpu1/cpufreq resolves to
  // devices/system/cpu/cpufreq/policy1.
  tree.Symlink("../cpufreq/policy" + std::to_string(cpu), dir + "/cpufreq");
}

// The four limits are WriteCpu's fixed kHz values times 1000, for example 800000 becomes
// 800000000. The current frequency is passed in already converted. The order of the lines matters,
// because callers compare whole vectors.
std::vector<std::string> CpuLines(const std::string& cpu, const std::string& cur) {
  return {
      "node_cpu_frequency_hertz{cpu=\"" + cpu + "\"} " + cur,
      "node_cpu_frequency_min_hertz{cpu=\"" + cpu + "\"} 800000000",
      "node_cpu_frequency_max_hertz{cpu=\"" + cpu + "\"} 4200000000",
      "node_cpu_scaling_frequency_min_hertz{cpu=\"" + cpu + "\"} 1200000000",
      "node_cpu_scaling_frequency_max_hertz{cpu=\"" + cpu + "\"} 3500000000",
  };
}

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// cpu0 without an online file (it cannot be taken offline), cpu2 offline
// (its inactive policy answers EBUSY, so it must not be read), cpu10 after
// cpu9 in number order.
TEST(CpufreqCollectorTest, EachOnlineCpuInHertz) {
  testing::FixtureTree tree;
  WriteCpu(tree, 0, "", "3400123");
  WriteCpu(tree, 1, "1", "800000");
  WriteCpu(tree, 2, "0", "1");
  // If the collector read this file, the error would show up in sink.dropped and the last check
  // would fail.
  ScopedFileFault inactive(tree.Path("devices/system/cpu/cpufreq/policy2/scaling_cur_freq"), EBUSY);
  // Written before cpu9, so neither creation order nor byte order of the names gives the expected
  // sequence.
  WriteCpu(tree, 10, "1", "2000000");
  WriteCpu(tree, 9, "1", "2100000");
  // Shares the cpu prefix but has no number after it, so it must not be taken for a CPU.
  tree.MakeDir("devices/system/cpu/cpuidle");
  testing::CollectingSink sink;
  CpufreqCollector(tree.Root()).Collect(sink);
  EXPECT_EQ(sink.Lines(), Joined({CpuLines("0", "3400123000"), CpuLines("1", "800000000"),
                                  CpuLines("9", "2100000000"), CpuLines("10", "2000000000")}));
  EXPECT_THAT(sink.dropped, IsEmpty());
}

// A driver without a file leaves out its series; a CPU without cpufreq
// (no driver loaded) has none.
TEST(CpufreqCollectorTest, OnlyTheFilesTheDriverOffers) {
  testing::FixtureTree tree;
  WriteCpu(tree, 0, "", "3400000");
  // The policy folder and the link to it stay, so the other three frequencies must still come out.
  tree.Remove("devices/system/cpu/cpufreq/policy0/scaling_cur_freq");
  tree.Remove("devices/system/cpu/cpufreq/policy0/scaling_min_freq");
  tree.WriteFile("devices/system/cpu/cpu1/online", "1\n");
  testing::CollectingSink sink;
  CpufreqCollector(tree.Root()).Collect(sink);
  EXPECT_EQ(sink.Lines(), (std::vector<std::string>{
                              R"(node_cpu_frequency_min_hertz{cpu="0"} 800000000)",
                              R"(node_cpu_frequency_max_hertz{cpu="0"} 4200000000)",
                              R"(node_cpu_scaling_frequency_max_hertz{cpu="0"} 3500000000)",
                          }));
  EXPECT_THAT(sink.dropped, IsEmpty());
}

TEST(CpufreqCollectorTest, AFailingCpuIsLeftOutAlone) {
  const struct {
    std::string name;
    std::string file;     // relative to devices/system/cpu
    std::string content;  // written first unless empty
    // Zero means that no fault is armed. The failure then comes from the content, and the reported
    // error must carry errno 0.
    int errnum;
  } cases[] = {
      {"online unreadable", "cpu1/online", "", EIO},
      {"current frequency unreadable", "cpu1/cpufreq/scaling_cur_freq", "", EIO},
      {"limit busy", "cpu1/cpufreq/scaling_max_freq", "", EBUSY},
      {"limit not a number", "cpu1/cpufreq/cpuinfo_max_freq", "<unknown>\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteCpu(tree, 0, "", "3400000");
    WriteCpu(tree, 1, "1", "3400000");
    const std::string relative = "devices/system/cpu/" + c.file;
    if (!c.content.empty()) tree.WriteFile(relative, c.content);
    // Declared after the tree, so the fault is lifted before the tree is destroyed at the end of
    // the iteration.
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(relative), c.errnum);
    testing::CollectingSink sink;
    CpufreqCollector(tree.Root()).Collect(sink);
    // One bad file costs cpu1 its other four series too, although those files are readable, while
    // cpu0 keeps its five.
    EXPECT_EQ(sink.Lines(), CpuLines("0", "3400000000"));
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
    // The substring keeps its slash, as in /scaling_cur_freq. It matches whether the message names
    // the path through the cpuN link or the one in the policy folder.
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(c.file.substr(c.file.rfind('/'))));
  }
}

TEST(CpufreqCollectorConcurrencyTest, OverlappingScrapesSeeTheSameSamples) {
  testing::FixtureTree tree;
  for (int cpu = 0; cpu < 4; ++cpu) WriteCpu(tree, cpu, "1", "2000000");
  CpufreqCollector collector(tree.Root());
  const auto expected = testing::CollectLines(collector);
  // Four CPUs with five series make 20. Without this check, empty results would compare equal
  // below.
  ASSERT_EQ(expected.size(), 20u);
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
