#include "collectors/perf/perf_flags.h"

#include <gtest/gtest.h>

namespace quillmon::perf {
namespace {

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
    const auto cpus = perfCPUFlagToCPUs(c.value);
    ASSERT_TRUE(cpus.has_value()) << c.value << ": " << cpus.error().Message();
    EXPECT_EQ(*cpus, c.cpus) << c.value;
  }
}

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
  };
  for (const auto& c : cases) {
    const auto cpus = perfCPUFlagToCPUs(c.value);
    ASSERT_FALSE(cpus.has_value()) << c.value;
    EXPECT_EQ(cpus.error().Message(), c.error) << c.value;
  }
}

TEST(PerfTracepointFlagTest, NeedsExactlyOneColon) {
  const auto parsed = perfTracepointFlagToTracepoints({"sched:sched_switch", "block:", ":x"});
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 3u);
  EXPECT_EQ((*parsed)[0].label(), "sched_sched_switch");
  EXPECT_EQ((*parsed)[0].tracepoint(), "sched:sched_switch");
  EXPECT_EQ((*parsed)[1].subsystem, "block");
  EXPECT_EQ((*parsed)[1].event, "");
  EXPECT_EQ((*parsed)[2].subsystem, "");

  for (const std::string bad : {"sched", "a:b:c", ""}) {
    const auto failed = perfTracepointFlagToTracepoints({"sched:sched_switch", bad});
    ASSERT_FALSE(failed.has_value()) << bad;
    EXPECT_EQ(failed.error().Message(), "invalid tracepoint config " + bad);
  }
}

}  // namespace
}  // namespace quillmon::perf
