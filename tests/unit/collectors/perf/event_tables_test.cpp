/*
 * Checks which event configs are selected for given option names, and that the event table, the
 * report order and the metric descriptors agree. Many expected lists come from EventTable itself
 * through AllConfigs, so the literal sizes closing the first test catch a table that lost or
 * gained an event.
 */
#include "collectors/perf/event_tables.h"

#include <gtest/gtest.h>
#include <linux/perf_event.h>

namespace quillmon::perf {
namespace {

std::vector<std::uint64_t> AllConfigs(PerfKind kind, bool namedOnly) {
  std::vector<std::uint64_t> configs;
  for (const auto& event : EventTable(kind)) {
    if (!namedOnly || !event.optionName.empty()) configs.push_back(event.config);
  }
  return configs;
}

TEST(PerfSelectionTest, ChoosesByExactNameElseEverything) {
  using V = std::vector<std::string>;
  // For the cache kind, no names and only unknown names differ: the first selects the 12 events
  // that have an option name, the second all 19. LLReadMiss packs cache, operation and result into
  // one number: 2 | (0 << 8) | (1 << 16) = 65538.
  const struct {
    PerfKind kind;
    V names;
    std::vector<std::uint64_t> expected;
  } cases[] = {
      {PerfKind::Hardware, {}, AllConfigs(PerfKind::Hardware, false)},
      {PerfKind::Hardware, {"CpuCycles"}, {PERF_COUNT_HW_CPU_CYCLES}},
      // table order, whatever the option order
      {PerfKind::Hardware,
       {"RefCpuCycles", "CpuInstr"},
       {PERF_COUNT_HW_INSTRUCTIONS, PERF_COUNT_HW_REF_CPU_CYCLES}},
      {PerfKind::Hardware, {"cpucycles"}, AllConfigs(PerfKind::Hardware, false)},
      {PerfKind::Hardware, {"Nope", "CpuCycles,CpuInstr"}, AllConfigs(PerfKind::Hardware, false)},
      {PerfKind::Software, {}, AllConfigs(PerfKind::Software, false)},
      {PerfKind::Software, {"ContextSwitch", "Bogus"}, {PERF_COUNT_SW_CONTEXT_SWITCHES}},
      {PerfKind::Cache, {}, AllConfigs(PerfKind::Cache, true)},
      {PerfKind::Cache, {"Bogus"}, AllConfigs(PerfKind::Cache, false)},
      {PerfKind::Cache,
       {"LLReadMiss"},
       {PERF_COUNT_HW_CACHE_LL | (PERF_COUNT_HW_CACHE_OP_READ << 8) |
        (PERF_COUNT_HW_CACHE_RESULT_MISS << 16)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SelectEvents(c.kind, c.names), c.expected)
        << static_cast<int>(c.kind) << " " << ::testing::PrintToString(c.names);
  }
  EXPECT_EQ(AllConfigs(PerfKind::Hardware, false).size(), 10u);
  EXPECT_EQ(AllConfigs(PerfKind::Software, false).size(), 9u);
  EXPECT_EQ(AllConfigs(PerfKind::Cache, true).size(), 12u);
  EXPECT_EQ(AllConfigs(PerfKind::Cache, false).size(), 19u);
}

TEST(PerfSelectionTest, EveryReportedKeyHasOneEventAndOneDescriptor) {
  for (const PerfKind kind : {PerfKind::Hardware, PerfKind::Software, PerfKind::Cache}) {
    for (const std::string_view key : ReportOrder(kind)) {
      int events = 0;
      // Each comparison adds 0 or 1, so a key that is missing and a key that occurs twice both
      // fail the check for exactly 1.
      for (const auto& event : EventTable(kind)) events += event.descKey == key;
      int descriptors = 0;
      for (const auto& event : PerfMetricSpecs()) descriptors += event.key == key;
      EXPECT_EQ(events, 1) << key;
      EXPECT_EQ(descriptors, 1) << key;
    }
  }
  // Matches the 9 hardware, 5 software and 12 cache metrics that a CPU reports.
  EXPECT_EQ(PerfMetricSpecs().size(), 26u);
}

}  // namespace
}  // namespace quillmon::perf
