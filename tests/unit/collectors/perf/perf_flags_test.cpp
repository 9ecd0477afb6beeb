/*
 * Checks how perf flag values become CPU numbers and tracepoint names, and where the limit on CPU
 * numbers comes from. Table tests feed strings to the parsers and compare either the parsed value
 * or the exact error text. PossibleCpuCount runs against a made-up sysfs tree, while AffinityCpus
 * is compared with the scheduler's answer for the running process, so that test depends on its
 * host.
 */
#include "collectors/perf/perf_flags.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <thread>

#include "support/fixture_tree.h"

namespace quillmon::perf {
namespace {

// A step counts from the start of its range, so "0-7:2" gives 0, 2, 4, 6. A backward range such as
// "5-3" is accepted and gives nothing, a second colon as in "0-3:2:9" leaves the step without
// effect, and order and repeats are kept.
TEST(PerfCPUFlagTest, ParsesListsRangesAndSteps) {
  const struct {
    std::string value;
    std::vector<std::int64_t> cpus;
  } cases[] = {
      {"0", {0}},
      {"+3", {3}},
      {"0-7:2", {0, 2, 4, 6}},
      {"1,4-5", {1, 4, 5}},
      {"5-3", {}},
      {"0-3:2:9", {0, 1, 2, 3}},
      {"2,2,0-1", {2, 2, 0, 1}},
      {"0-5:5", {0, 5}},
      {"12", {12}},
  };
  for (const auto& c : cases) {
    const auto cpus = PerfCPUFlagToCPUs(c.value);
    ASSERT_TRUE(cpus.has_value()) << c.value << ": " << cpus.error().Message();
    EXPECT_EQ(*cpus, c.cpus) << c.value;
  }
}

// A bad shape or bound quotes the whole flag value, while a piece that is no number quotes just
// that piece. "-1" is split at the dash, so the text reported is the empty one before it.
TEST(PerfCPUFlagTest, RefusesMalformedLists) {
  const struct {
    std::string value;
    std::string error;
  } cases[] = {
      {"1-2-3", R"(invalid flag value "1-2-3")"},
      {"0-3:0", R"(invalid flag value "0-3:0")"},
      {"0-3:-1", R"(invalid flag value "0-3:-1")"},
      {"0,,1", R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"0, 1", R"(strconv.ParseInt: parsing " 1": invalid syntax)"},
      {"-1", R"(strconv.ParseInt: parsing "": invalid syntax)"},
      {"a", R"(strconv.ParseInt: parsing "a": invalid syntax)"},
      {"0-x", R"(strconv.ParseInt: parsing "x": invalid syntax)"},
      {"0-3:s", R"(strconv.ParseInt: parsing "s": invalid syntax)"},
      // Beyond what any kernel can have: refused before a single entry is
      // made for it.
      {"8192", R"(invalid flag value "8192")"},
      {"0-4294967296", R"(invalid flag value "0-4294967296")"},
      {"0,9223372036854775807", R"(invalid flag value "0,9223372036854775807")"},
  };
  for (const auto& c : cases) {
    const auto cpus = PerfCPUFlagToCPUs(c.value);
    ASSERT_FALSE(cpus.has_value()) << c.value;
    EXPECT_EQ(cpus.error().Message(), c.error) << c.value;
  }
}

TEST(PerfCPUFlagTest, RefusesCpusBeyondThePossibleOnes) {
  const struct {
    std::string value;
    bool accepted;
  } cases[] = {
      {"0-3", true}, {"3", true}, {"0-3:2", true}, {"4", false}, {"0-4", false}, {"2,5", false},
  };
  for (const auto& c : cases) {
    // With 4 possible CPUs the highest valid number is 3; "2,5" fails as a whole although 2 is in
    // range.
    const auto cpus = PerfCPUFlagToCPUs(c.value, 4);
    EXPECT_EQ(cpus.has_value(), c.accepted) << c.value;
    if (!cpus) {
      EXPECT_EQ(cpus.error().Message(), "invalid flag value \"" + c.value + "\"");
    }
  }
}

TEST(PerfCPUFlagTest, PossibleCpusComeFromTheKernelList) {
  // The count is the highest number plus one, not the size of the list: "0-3,8-11" names 8 CPUs
  // and gives 12. A missing, malformed or oversized list falls back to kMostPossibleCpus.
  const struct {
    std::string possible;  // empty: no such file
    std::int64_t count;
  } cases[] = {
      {"0-63\n", 64},
      {"0\n", 1},
      {"0-3,8-11\n", 12},
      {"", kMostPossibleCpus},
      {"garbage\n", kMostPossibleCpus},
      {"0-99999\n", kMostPossibleCpus},
  };
  for (const auto& c : cases) {
    testing::FixtureTree sys;
    sys.MakeDir("devices/system/cpu");
    if (!c.possible.empty()) sys.WriteFile("devices/system/cpu/possible", c.possible);
    EXPECT_EQ(PossibleCpuCount(sys.Root()), c.count) << c.possible;
  }
}

// A thread pinned to one CPU of the process's set sees exactly that CPU's
// number, whichever it is; the whole set has as many CPUs as the kernel
// counts in it.
TEST(PerfCPUFlagTest, AffinityCpusAreTheNumbersOfTheSet) {
  cpu_set_t process;
  CPU_ZERO(&process);
  ASSERT_EQ(::sched_getaffinity(0, sizeof process, &process), 0);
  const std::vector<std::int64_t> all = AffinityCpus();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(CPU_COUNT(&process)));
  for (const std::int64_t cpu : all) EXPECT_TRUE(CPU_ISSET(cpu, &process)) << cpu;
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));

  std::vector<std::int64_t> pinned;
  // sched_setaffinity with pid 0 changes the calling thread alone, so the pinning ends with this
  // thread and the test's own mask stays as it was. If the call fails, pinned stays empty and the
  // comparison below fails.
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(all.back(), &one);
    if (::sched_setaffinity(0, sizeof one, &one) == 0) pinned = AffinityCpus();
  }).join();
  EXPECT_EQ(pinned, std::vector<std::int64_t>{all.back()});
}

TEST(PerfTracepointFlagTest, NeedsExactlyOneColon) {
  const auto parsed = PerfTracepointFlagToTracepoints({"sched:sched_switch", "block:", ":x"});
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].Label(), "sched_sched_switch");
  EXPECT_EQ((*parsed)[0].Tracepoint(), "sched:sched_switch");
  EXPECT_EQ((*parsed)[1].subsystem, "block");
  EXPECT_EQ((*parsed)[1].event, "");
  EXPECT_EQ((*parsed)[2].subsystem, "");

  // One bad value fails the whole list, even after a good one.
  for (const std::string bad : {"sched", "a:b:c", ""}) {
    const auto failed = PerfTracepointFlagToTracepoints({"sched:sched_switch", bad});
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().Message(), "invalid tracepoint config " + bad);
  }
}

}  // namespace
}  // namespace quillmon::perf
