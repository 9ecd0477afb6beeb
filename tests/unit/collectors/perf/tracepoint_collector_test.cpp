/*
 * Drives the tracepoint collector against a made-up file tree and fake perf events. Construction
 * goes from the flag values through the mounts file to each tracepoint's id file, and the id
 * becomes the config of the opened event; UpdateCPU then reads one CPU's group and emits a sample
 * per event. The error hooks of FakePerfEvents make opening, enabling or reading fail. A test must
 * set up the files and the open or enable hooks before it builds a collector, because construction
 * already uses them.
 */
#include "collectors/perf/tracepoint_collector.h"

#include <gtest/gtest.h>

#include "fake_perf_events.h"
#include "support/collecting_sink.h"
#include "support/fixture_tree.h"

namespace quillmon::perf {
namespace {

// A proc root whose mounts file names a tracefs with two sched events and
// one block event.
class TracepointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first tracefs line points into the fixture tree and the second at a path outside it, so
    // the ids below are found only through the first.
    tree.WriteFile("proc/mounts",
                   "sysfs /sys sysfs rw 0 0\n"
                   "tracefs " +
                       tree.Path("tracing") +
                       " tracefs rw,relatime 0 0\n"
                       "tracefs /elsewhere tracefs rw 0 0\n");
    tree.WriteFile("tracing/events/sched/sched_switch/id", "372\n");
    tree.WriteFile("tracing/events/sched/sched_wakeup/id", "370\n");
    tree.WriteFile("tracing/events/block-io/block_rq_issue/id", "1200\n");
  }

  Result<std::unique_ptr<PerfTracepointCollector>> Make(const std::vector<std::string>& values,
                                                        const std::vector<std::int64_t>& cpus) {
    return NewPerfTracepointCollector(values, cpus, tree.Path("proc"), events);
  }

  testing::FixtureTree tree;
  FakePerfEvents events;
};

TEST_F(TracepointTest, OneGroupPerCPUReadInOneCall) {
  auto collector = Make({"sched:sched_switch", "sched:sched_wakeup"}, {0, 1});
  ASSERT_TRUE(collector.has_value()) << collector.error().Message();

  const auto opened = events.OpenedEvents();
  ASSERT_EQ(opened.size(), 4u);
  for (const int cpu : {0, 1}) {
    // Events are opened CPU by CPU and in flag order, so CPU 1 has its leader at index 2 and its
    // member at index 3.
    const auto& leader = opened[cpu * 2];
    const auto& member = opened[cpu * 2 + 1];
    EXPECT_EQ(leader.cpu, cpu);
    EXPECT_EQ(leader.groupFd, -1);
    EXPECT_EQ(leader.attr.type, PERF_TYPE_TRACEPOINT);
    EXPECT_EQ(leader.attr.config, 372u);
    // The leader starts disabled and its member enabled: a member does not count until its leader
    // does, so the whole group starts at the same moment.
    EXPECT_EQ(leader.attr.disabled, 1u);
    EXPECT_EQ(leader.attr.inherit, 0u);
    EXPECT_EQ(leader.attr.exclude_hv, 1u);
    EXPECT_EQ(leader.attr.read_format,
              PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_GROUP);
    EXPECT_EQ(member.groupFd, leader.fd);
    EXPECT_EQ(member.attr.config, 370u);
    EXPECT_EQ(member.attr.disabled, 0u);
  }
  // Each group is enabled once, through its leader, members included.
  const auto enables = events.Enables();
  ASSERT_EQ(enables.size(), 2u);
  for (const auto& [fd, flags] : enables) EXPECT_EQ(flags, PERF_IOC_FLAG_GROUP);

  testing::CollectingSink sink;
  ASSERT_TRUE((*collector)->UpdateCPU(1, sink).has_value());
  // A group read returns three 64-bit header words (number of events, time enabled, time running)
  // and then one value per event: 24 + 8 * 2 = 40 bytes.
  EXPECT_EQ(events.LastReadSize(opened[2].fd), 24u + 8 * 2);
  ASSERT_EQ(sink.samples.size(), 2u);
  EXPECT_EQ(sink.samples[0].Desc()->Name(), "node_perf_sched_sched_switch");
  EXPECT_EQ(sink.samples[0].Desc()->Help(), "Perf tracepoint sched:sched_switch");
  EXPECT_EQ(sink.samples[0].Desc()->Kind(), metrics::MetricKind::Counter);
  // The expected values are the id times 1000 plus the CPU: 372 * 1000 + 1 = 372001. A sample
  // taken from the wrong event or CPU would not match.
  EXPECT_EQ(sink.Value("node_perf_sched_sched_switch", {{"cpu", "1"}}), 372001.0);
  EXPECT_EQ(sink.Value("node_perf_sched_sched_wakeup", {{"cpu", "1"}}), 370001.0);
}

TEST_F(TracepointTest, NamesOutsideTheMetricAlphabetAndRepeatsAreKept) {
  auto collector =
      Make({"block-io:block_rq_issue", "sched:sched_switch", "sched:sched_switch"}, {0});
  ASSERT_TRUE(collector.has_value()) << collector.error().Message();
  testing::CollectingSink sink;
  ASSERT_TRUE((*collector)->UpdateCPU(0, sink).has_value());
  ASSERT_EQ(sink.samples.size(), 3u);
  EXPECT_EQ(sink.samples[0].Desc()->Name(), "node_perf_block-io_block_rq_issue");
  // The same tracepoint twice: two samples of one series, which the
  // exposition reports as a duplicate.
  EXPECT_EQ(sink.samples[1].Desc(), sink.samples[2].Desc());
  EXPECT_EQ(sink.samples[1].Labels(), sink.samples[2].Labels());
}

TEST_F(TracepointTest, EmptyCPUListLooksUpIdsButMakesNoGroups) {
  auto collector = Make({"sched:sched_switch"}, {});
  ASSERT_TRUE(collector.has_value());
  EXPECT_TRUE((*collector)->CPUs().empty());
  // With no CPU there is nothing to open, so this failure can only come from the id lookup.
  EXPECT_FALSE(Make({"sched:missing"}, {}).has_value());
}

// A container sees the host's /sys below another root; the mounts file still
// names tracefs where the host mounted it.
TEST_F(TracepointTest, TracefsBelowSysIsReadBelowTheSysfsRoot) {
  for (const std::string mountPoint : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"}) {
    SCOPED_TRACE(mountPoint);
    tree.WriteFile("proc/mounts", "tracefs " + mountPoint + " tracefs rw 0 0\n");
    // substr(4) cuts off "/sys", so /sys/kernel/tracing is laid out at host/sys/kernel/tracing.
    tree.WriteFile("host/sys" + mountPoint.substr(4) + "/events/sched/sched_switch/id", "42\n");
    auto collector = NewPerfTracepointCollector({"sched:sched_switch"}, {0}, tree.Path("proc"),
                                                events, tree.Path("host/sys"));
    ASSERT_TRUE(collector.has_value()) << collector.error().Message();
    // The fake keeps the events of earlier rounds, so the newest is the last one.
    EXPECT_EQ(events.OpenedEvents().back().attr.config, 42u);
  }
  // A mount point elsewhere is read where it is; "/sysfoo" is not below /sys.
  tree.WriteFile("proc/mounts", "tracefs " + tree.Path("tracing") + " tracefs rw 0 0\n");
  EXPECT_TRUE(NewPerfTracepointCollector({"sched:sched_switch"}, {0}, tree.Path("proc"), events,
                                         tree.Path("host/sys"))
                  .has_value());
  tree.WriteFile("proc/mounts", "tracefs /sysfoo tracefs rw 0 0\n");
  // A plain prefix test would cut "/sys" from "/sysfoo" and join the rest to host/sys, which gives
  // host/sysfoo. This file is there so that such a match would succeed and fail the test.
  tree.WriteFile("host/sysfoo/events/sched/sched_switch/id", "7\n");
  EXPECT_FALSE(NewPerfTracepointCollector({"sched:sched_switch"}, {0}, tree.Path("proc"), events,
                                          tree.Path("host/sys"))
                   .has_value());
}

// A mount can be listed and yet out of reach: the host's tracefs below a
// tree mounted over /sys. The first one whose events this process reaches
// counts; when none does, the error names the first one listed.
TEST_F(TracepointTest, AListedButHiddenTracefsGivesWayToOneThatCanBeRead) {
  // Below the given sysfs root the first mount becomes host/sys/kernel/tracing, which does not
  // exist here, so the id 372 must come from the second.
  tree.WriteFile("proc/mounts", "tracefs /sys/kernel/tracing tracefs rw 0 0\n"
                                "tracefs " + tree.Path("tracing") + " tracefs ro 0 0\n");
  auto collector = NewPerfTracepointCollector({"sched:sched_switch"}, {0}, tree.Path("proc"),
                                              events, tree.Path("host/sys"));
  ASSERT_TRUE(collector.has_value()) << collector.error().Message();
  EXPECT_EQ(events.OpenedEvents().back().attr.config, 372u);

  tree.WriteFile("proc/mounts", "tracefs /sys/kernel/tracing tracefs rw 0 0\n"
                                "tracefs /elsewhere tracefs rw 0 0\n");
  collector = NewPerfTracepointCollector({"sched:sched_switch"}, {0}, tree.Path("proc"), events,
                                         tree.Path("host/sys"));
  ASSERT_FALSE(collector.has_value());
  EXPECT_EQ(collector.error().Message(),
            "Failed to get tracepoint config for sched:sched_switch: \"open " +
                tree.Path("host/sys") +
                "/kernel/tracing/events/sched/sched_switch/id: no such file or directory\"");
}

TEST_F(TracepointTest, ConstructionErrors) {
  // The 70000-byte line is longer than the 64 KiB token limit that Go's bufio.Scanner has by
  // default, whose message is expected here. "short tracefs" has too few fields to count as a
  // mount. In the missing tracepoint case the first value resolves, so the error names the second.
  const struct {
    std::string name;
    std::function<void()> arrange;
    std::vector<std::string> values;
    std::string error;
  } cases[] = {
      {"bad config", [] {}, {"sched"}, "invalid tracepoint config sched"},
      {"not mounted",
       [&] { tree.WriteFile("proc/mounts", "sysfs /sys sysfs rw 0 0\nshort tracefs\n"); },
       {"sched:sched_switch"},
       "Mount for tracefs not mounted"},
      {"no mounts file",
       [&] { tree.Remove("proc/mounts"); },
       {"sched:sched_switch"},
       R"(Failed to get tracefs mount: Failed to find mount type tracefs: "no such file or directory")"},
      {"line too long",
       [&] { tree.WriteFile("proc/mounts", std::string(70000, 'x') + "\n"); },
       {"sched:sched_switch"},
       "Failed to get tracefs mount: bufio.Scanner: token too long"},
      {"missing tracepoint",
       [] {},
       {"sched:sched_switch", "sched:nope"},
       "Failed to get tracepoint config for sched:nope: \"open " +
           tree.Path("tracing/events/sched/nope/id") + ": no such file or directory\""},
      {"empty id file",
       [&] { tree.WriteFile("tracing/events/sched/sched_switch/id", ""); },
       {"sched:sched_switch"},
       "tracepoint id file " + tree.Path("tracing/events/sched/sched_switch/id") + " is empty"},
      {"bad id",
       [&] { tree.WriteFile("tracing/events/sched/sched_switch/id", "x1\n"); },
       {"sched:sched_switch"},
       R"(strconv.ParseUint: parsing "x1": invalid syntax)"},
  };
  for (const auto& c : cases) {
    // gtest calls SetUp once per test, so it is run again by hand to rewrite the files an earlier
    // case removed or changed. It must come before arrange, whose changes it would otherwise undo.
    SetUp();
    c.arrange();
    const auto collector = Make(c.values, {0});
    ASSERT_FALSE(collector.has_value()) << c.name;
    EXPECT_EQ(collector.error().Message(), c.error) << c.name;
  }
}

TEST_F(TracepointTest, OpenFailuresNameTheAttributesAndCloseTheGroup) {
  const std::size_t before = events.OpenedEvents().size();
  // Refuses only sched_wakeup on CPU 1: CPU 0 gets its whole group and CPU 1 its leader, which
  // makes the 3 opened events counted below.
  events.openErrno = [](const perf_event_attr& attr, int cpu) {
    return cpu == 1 && attr.config == 370 ? EACCES : 0;
  };
  auto member = Make({"sched:sched_switch", "sched:sched_wakeup"}, {0, 1});
  ASSERT_FALSE(member.has_value());
  // The member's message and the leader's further down differ in spelling and punctuation and are
  // compared literally, so each tells which open failed.
  EXPECT_TRUE(
      member.error().Message().starts_with("Failed to open perf event with PerfEventAtter {"))
      << member.error().Message();
  EXPECT_TRUE(member.error().Message().ends_with(": \"permission denied\""));
  EXPECT_EQ(events.OpenedEvents().size() - before, 3u);

  events.openErrno = [](const perf_event_attr&, int) { return ENODEV; };
  auto leader = Make({"sched:sched_switch"}, {0});
  ASSERT_FALSE(leader.has_value());
  EXPECT_TRUE(
      leader.error().Message().starts_with("Failed to open perf event with PerfEventAttr {"));
  EXPECT_TRUE(leader.error().Message().ends_with("} \"no such device\""));

  events.openErrno = [](const perf_event_attr&, int) { return 0; };
  // Opening works again, so the failure comes from the enable step, whose error is passed on
  // without a prefix.
  events.enableErrno = [](const FakePerfEvents::Opened&) { return EINVAL; };
  auto enable = Make({"sched:sched_switch"}, {0});
  ASSERT_FALSE(enable.has_value());
  EXPECT_EQ(enable.error().Message(), "invalid argument");
}

TEST_F(TracepointTest, FailedGroupReadIsReturned) {
  auto collector = Make({"sched:sched_switch"}, {0});
  ASSERT_TRUE(collector.has_value());
  // Set after construction, so the group exists and the read alone fails; no sample may reach the
  // sink then.
  events.readErrno = [](const FakePerfEvents::Opened&) { return EIO; };
  testing::CollectingSink sink;
  const auto updated = (*collector)->UpdateCPU(0, sink);
  ASSERT_FALSE(updated.has_value());
  EXPECT_EQ(updated.error().Message(), "input/output error");
  EXPECT_TRUE(sink.samples.empty());
}

}  // namespace
}  // namespace quillmon::perf
