/*
 * Builds the perf collector on FakePerfEvents, which stands in for the kernel, and checks which
 * events it opens, how it groups them and which samples a scrape yields. Building the collector
 * opens and enables the events; Collect then reads each group through its leader and writes
 * samples to a sink. A test therefore sets the fake's refusals and capacity before building,
 * though a read refusal may change between scrapes. Expected sizes rest on 10 hardware, 9 software
 * and 12 cache events per CPU, which give 9, 5 and 12 metrics.
 */
#include "collectors/perf/perf_collector.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "fake_perf_events.h"
#include "support/collecting_sink.h"
#include "support/fixture_tree.h"

namespace quillmon::perf {
namespace {

// The CPUs the process may run on, as the tests pretend it.
const std::vector<std::int64_t> kTwoCpus = {0, 1};

// Counts the entries of /proc/self/fd. The descriptor opened for the listing itself is included
// each time, so only the difference between two calls is meaningful.
std::size_t OpenDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

// Counts opens as the fake recorded them, including events whose descriptor has been closed since.
// What is still open has to be checked with OpenDescriptors.
std::size_t CountOfType(const FakePerfEvents& events, std::uint32_t type, int cpu) {
  std::size_t count = 0;
  for (const auto& event : events.OpenedEvents())
    count += event.attr.type == type && event.cpu == cpu;
  return count;
}

// Folds the samples of all CPUs into one set, so a name is present if at least one CPU delivered
// it.
std::set<std::string> Names(const testing::CollectingSink& sink) {
  std::set<std::string> names;
  for (const auto& sample : sink.samples) names.insert(sample.Desc()->Name());
  return names;
}

TEST(PerfCollectorTest, DefaultOptionsOpenEveryEventOnEveryCPU) {
  FakePerfEvents events;
  auto collector = NewPerfCollector({}, "/nonexistent", events, kTwoCpus);
  for (const int cpu : {0, 1}) {
    EXPECT_EQ(CountOfType(events, PERF_TYPE_HARDWARE, cpu), 10u);
    EXPECT_EQ(CountOfType(events, PERF_TYPE_SOFTWARE, cpu), 9u);
    EXPECT_EQ(CountOfType(events, PERF_TYPE_HW_CACHE, cpu), 12u);
  }
  // Each kind's events on a CPU form one group: the first leads, the rest
  // join it.
  std::map<std::pair<std::uint32_t, int>, int> leaders;
  for (const auto& event : events.OpenedEvents()) {
    EXPECT_EQ(event.attr.size, 128u);
    EXPECT_EQ(event.attr.sample_type, PERF_SAMPLE_IDENTIFIER);
    EXPECT_EQ(event.attr.read_format, PERF_FORMAT_TOTAL_TIME_ENABLED |
                                          PERF_FORMAT_TOTAL_TIME_RUNNING | PERF_FORMAT_GROUP |
                                          PERF_FORMAT_ID);
    EXPECT_EQ(event.attr.disabled, 1u);
    EXPECT_EQ(event.attr.inherit, 1u);
    EXPECT_EQ(event.attr.exclude_hv, 1u);
    EXPECT_EQ(event.attr.exclude_kernel + event.attr.exclude_user + event.attr.pinned, 0u);
    EXPECT_EQ(event.attr.sample_period, 0u);
    // Relies on the recorded order of opens: the first event of a kind on a CPU is inserted as
    // leader and must have been opened with group -1, and later ones find that entry and must name
    // its descriptor.
    const auto [leader, first] = leaders.try_emplace({event.attr.type, event.cpu}, event.fd);
    EXPECT_EQ(event.groupFd, first ? -1 : leader->second);
  }
  // Three kinds on two CPUs.
  EXPECT_EQ(leaders.size(), 6u);
  // Events are opened disabled, and each is enabled by itself, not through its leader: 2 * (10 + 9
  // + 12) = 62.
  EXPECT_EQ(events.Enables().size(), 62u);
  EXPECT_EQ(collector->ReadCallsPerScrape(), 6u);

  testing::CollectingSink sink;
  collector->Collect(sink);
  // One read per group, its buffer just large enough for its ten members.
  EXPECT_EQ(events.ReadCalls(), 6u);
  // Three leading words (member count, time enabled, time running), then a value and an id for
  // each member: 23 words of 8 bytes, 184 in all.
  EXPECT_EQ(events.LastReadSize(leaders.at({PERF_TYPE_HARDWARE, 0})), (3u + 2 * 10) * 8);
  // 9 hardware, 5 software and 12 cache metrics per CPU.
  EXPECT_EQ(sink.samples.size(), 2u * (9 + 5 + 12));
  const auto cycles = sink.Named("node_perf_cpucycles_total");
  ASSERT_EQ(cycles.size(), 2u);
  EXPECT_EQ(cycles[0].Desc()->Kind(), metrics::MetricKind::Counter);
  EXPECT_EQ(cycles[0].Desc()->Help(), "Number of CPU cycles (frequency scaled)");
  // The fake answers config * 1000 plus the number of reads of the descriptor, so the first scrape
  // gives the + 1.
  EXPECT_EQ(sink.Value("node_perf_cpucycles_total", {{"cpu", "1"}}),
            static_cast<double>(PERF_COUNT_HW_CPU_CYCLES) * 1000 + 1);
}

// Pinned to CPUs 12-14, the collector counts on those CPUs and labels them
// with their own numbers: CPUs 0-2 were never given to it.
TEST(PerfCollectorTest, DefaultCPUsAreTheNumbersOfTheAffinitySet) {
  FakePerfEvents events;
  PerfOptions options;
  options.disableHardwareProfilers = true;
  options.disableCacheProfilers = true;
  auto collector =
      NewPerfCollector(options, "/nonexistent", events, std::vector<std::int64_t>{12, 13, 14});
  std::set<int> opened;
  for (const auto& event : events.OpenedEvents()) opened.insert(event.cpu);
  EXPECT_EQ(opened, (std::set<int>{12, 13, 14}));
  testing::CollectingSink sink;
  collector->Collect(sink);
  std::set<std::string> labelled;
  for (const auto& sample : sink.Named("node_perf_context_switches_total")) {
    // The CPU number is expected to be the first label of the sample.
    labelled.insert(sample.Labels().at(0).value);
  }
  EXPECT_EQ(labelled, (std::set<std::string>{"12", "13", "14"}));
}

TEST(PerfCollectorTest, RefusedHardwareLeavesSoftwareAndCache) {
  FakePerfEvents events;
  // Only the hardware kind is refused, on both CPUs; the kinds opened after it must not suffer.
  events.openErrno = [](const perf_event_attr& attr, int) {
    return attr.type == PERF_TYPE_HARDWARE ? ENOENT : 0;
  };
  auto collector = NewPerfCollector({}, "/nonexistent", events, kTwoCpus);
  testing::CollectingSink sink;
  collector->Collect(sink);
  EXPECT_EQ(sink.samples.size(), 2u * (5 + 12));
  EXPECT_FALSE(Names(sink).contains("node_perf_cpucycles_total"));
}

TEST(PerfCollectorTest, FailedEnableDropsTheProfilerAndTheCPUsLaterKinds) {
  FakePerfEvents events;
  // CPU 1 opens its software events but cannot enable them. Its hardware events were set up
  // earlier and stay, while its cache events are never set up.
  events.enableErrno = [](const FakePerfEvents::Opened& event) {
    return event.cpu == 1 && event.attr.type == PERF_TYPE_SOFTWARE ? ENODEV : 0;
  };
  const std::size_t before = OpenDescriptors();
  auto collector = NewPerfCollector({}, "/nonexistent", events, kTwoCpus);
  // The dropped software profiler's nine events are closed.
  EXPECT_EQ(OpenDescriptors() - before, 10u + 9 + 12 + 10);
  testing::CollectingSink sink;
  collector->Collect(sink);
  // CPU 0 delivers its full 26 samples and CPU 1 only its 9 hardware ones, 35 in all.
  EXPECT_EQ(sink.samples.size(), (9u + 5 + 12) + 9);
  EXPECT_FALSE(sink.Value("node_perf_page_faults_total", {{"cpu", "1"}}).has_value());
  EXPECT_FALSE(sink.Value("node_perf_cache_ll_read_hits_total", {{"cpu", "1"}}).has_value());
  EXPECT_TRUE(sink.Value("node_perf_cpucycles_total", {{"cpu", "1"}}).has_value());
}

// Groups of at most four (a small PMU): a failed read of the first software
// group drops that group's counts only.
TEST(PerfCollectorTest, HardwareReadFailureEndsTheScrapeSoftwareOnlyDropsItsGroup) {
  FakePerfEvents events;
  events.groupCapacity = 4;
  bool failHardware = true;
  // A group is read through its leader, so the event passed in here is the leader, and refusing it
  // fails the whole group. The flag is captured by reference, which lets the test lift the
  // hardware failure between two scrapes.
  events.readErrno = [&](const FakePerfEvents::Opened& event) {
    if (failHardware && event.attr.type == PERF_TYPE_HARDWARE && event.cpu == 0) return EIO;
    // The leader of cpu-clock, task-clock, page faults and context switches.
    if (event.attr.type == PERF_TYPE_SOFTWARE && event.attr.config == PERF_COUNT_SW_CPU_CLOCK) {
      return EIO;
    }
    return 0;
  };
  PerfOptions options;
  options.cpus = "0";
  auto collector = NewPerfCollector(options, "/nonexistent", events);
  testing::CollectingSink failed;
  collector->Collect(failed);
  // The software and cache groups could have been read in part, but a failed hardware read leaves
  // the scrape without a single sample.
  EXPECT_TRUE(failed.samples.empty());

  failHardware = false;
  testing::CollectingSink sink;
  collector->Collect(sink);
  // Page faults and context switches share the group that still fails, so 3 of the 5 software
  // metrics remain.
  EXPECT_EQ(sink.samples.size(), 9u + 3 + 12);
  EXPECT_FALSE(Names(sink).contains("node_perf_page_faults_total"));
  EXPECT_FALSE(Names(sink).contains("node_perf_context_switches_total"));
  EXPECT_TRUE(Names(sink).contains("node_perf_cpu_migrations_total"));
  EXPECT_TRUE(Names(sink).contains("node_perf_major_faults_total"));
}

// Where the PMU cannot count a kind's events at once, the kernel refuses
// the event that would not fit, which then leads a group of its own: every
// event is still counted, with the value it would have read alone, at one
// read per group.
TEST(PerfCollectorTest, EventsTheGroupCannotHoldLeadGroupsOfTheirOwn) {
  const struct {
    std::size_t capacity;
    // A refused event starts a new group that the following ones join until it is full too. With
    // capacity 4, 10 events split into 4 + 4 + 2, 9 into 4 + 4 + 1 and 12 into 4 + 4 + 4; with
    // capacity 10, only the cache events need a second group.
    std::size_t groupsPerCpu;  // 10 hardware, 9 software, 12 cache events
  } cases[] = {{0, 3}, {1, 31}, {4, 3 + 3 + 3}, {10, 1 + 1 + 2}, {12, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    FakePerfEvents events;
    events.groupCapacity = c.capacity;
    auto collector = NewPerfCollector({}, "/nonexistent", events, kTwoCpus);
    EXPECT_EQ(collector->EventCount(), 2u * 31);
    EXPECT_EQ(collector->ReadCallsPerScrape(), 2 * c.groupsPerCpu);
    // The fake's counts grow with each read of a descriptor, so the second scrape matches only if
    // the first read each group exactly once.
    for (const std::uint64_t round : {1u, 2u}) {
      testing::CollectingSink sink;
      collector->Collect(sink);
      // The fake's call count is cumulative: capacity 4 gives 18 reads after the first scrape and
      // 36 after the second.
      EXPECT_EQ(events.ReadCalls(), round * 2 * c.groupsPerCpu);
      ASSERT_EQ(sink.samples.size(), 2u * (9 + 5 + 12));
      // Each count is its own event's, whichever group it came in.
      const struct {
        const char* name;
        // A cache event's config packs the cache, the operation and the result into separate
        // bytes. Read and access are both 0, so for L1D read hits the cache's number alone is the
        // whole config.
        std::uint64_t config;
      } expected[] = {
          {"node_perf_cpucycles_total", PERF_COUNT_HW_CPU_CYCLES},
          {"node_perf_ref_cpucycles_total", PERF_COUNT_HW_REF_CPU_CYCLES},
          {"node_perf_context_switches_total", PERF_COUNT_SW_CONTEXT_SWITCHES},
          {"node_perf_major_faults_total", PERF_COUNT_SW_PAGE_FAULTS_MAJ},
          {"node_perf_cache_l1d_read_hits_total", PERF_COUNT_HW_CACHE_L1D},
      };
      for (const auto& e : expected) {
        for (const char* cpu : {"0", "1"}) {
          // Context switches have config 3, so they must read 3001 in the first round and 3002 in
          // the second. A value matched to the wrong group member would show another event's
          // thousands.
          EXPECT_EQ(sink.Value(e.name, {{"cpu", cpu}}),
                    static_cast<double>(e.config * 1000 + round))
              << e.name << " cpu " << cpu;
        }
      }
    }
  }
}

TEST(PerfCollectorTest, CpuListBeyondThePossibleCpusOpensNothing) {
  FakePerfEvents events;
  events.possibleCpus = 4;
  PerfOptions options;
  // The range starts with CPUs that exist, yet the list is refused as a whole instead of being cut
  // at the fourth CPU. Its end is 2^32, which would become 0 if it were narrowed to 32 bits.
  options.cpus = "0-4294967296";
  auto collector = NewPerfCollector(options, "/nonexistent", events);
  EXPECT_TRUE(events.OpenedEvents().empty());
  testing::CollectingSink sink;
  collector->Collect(sink);
  EXPECT_TRUE(sink.samples.empty());
}

TEST(PerfCollectorTest, RepeatedCPUKeepsOnlyItsLastProfilers) {
  FakePerfEvents events;
  PerfOptions options;
  options.cpus = "3,3";
  options.disableHardwareProfilers = true;
  options.disableCacheProfilers = true;
  const std::size_t before = OpenDescriptors();
  auto collector = NewPerfCollector(options, "/nonexistent", events);
  // Both mentions of CPU 3 open their nine software events, since the fake records opens and not
  // what is still held.
  EXPECT_EQ(CountOfType(events, PERF_TYPE_SOFTWARE, 3), 18u);
  EXPECT_EQ(CountOfType(events, PERF_TYPE_HARDWARE, 3), 0u);
  // The second set of profilers replaces the first, whose descriptors must be closed and not
  // leaked.
  EXPECT_EQ(OpenDescriptors() - before, 9u);
  testing::CollectingSink sink;
  collector->Collect(sink);
  // One set of the five software metrics: two sets would repeat the same series with the same
  // label.
  EXPECT_EQ(sink.samples.size(), 5u);
  EXPECT_EQ(sink.samples[0].Labels(), (std::vector<metrics::LabelPair>{{"cpu", "3"}}));
}

TEST(PerfCollectorTest, DisabledOrUnparsableCPUsGiveAnEmptyCollector) {
  for (const bool disabled : {true, false}) {
    FakePerfEvents events;
    PerfOptions options;
    options.disabled = disabled;
    // With disabled false, this malformed list alone must stop the collector. It does not fall
    // back to the two CPUs passed in.
    options.cpus = "1-2-3";
    options.tracepoints = {"not a tracepoint"};
    auto collector = NewPerfCollector(options, "/nonexistent", events, kTwoCpus);
    EXPECT_TRUE(events.OpenedEvents().empty());
    testing::CollectingSink sink;
    collector->Collect(sink);
    EXPECT_TRUE(sink.samples.empty());
  }
}

TEST(PerfCollectorTest, SelectedEventsOnly) {
  FakePerfEvents events;
  PerfOptions options;
  options.cpus = "0";
  options.hardwareProfilers = {"CpuCycles"};
  options.softwareProfilers = {"ContextSwitch"};
  options.cacheProfilers = {"Unknown"};
  auto collector = NewPerfCollector(options, "/nonexistent", events);
  EXPECT_EQ(CountOfType(events, PERF_TYPE_HARDWARE, 0), 1u);
  EXPECT_EQ(CountOfType(events, PERF_TYPE_SOFTWARE, 0), 1u);
  // A cache name that is not recognised does not switch the kind off: 19 cache events are opened,
  // against 12 with the default options, and the scrape below still yields 12 cache samples.
  EXPECT_EQ(CountOfType(events, PERF_TYPE_HW_CACHE, 0), 19u);
  testing::CollectingSink sink;
  collector->Collect(sink);
  EXPECT_EQ(sink.samples.size(), 1u + 1 + 12);
}

// Without a single event the page simply lacks perf series: one warning at
// start-up says why, naming the paranoia setting and the capability when the
// kernel refused for lack of permission.
TEST(PerfCollectorTest, NoEventAtAllIsWarnedOnceWithTheReason) {
  testing::FixtureTree proc;
  // The collector is given this tree's root, so the warning must quote this value, without its
  // newline, and this file's path.
  proc.WriteFile("sys/kernel/perf_event_paranoid", "3\n");
  const struct {
    std::string name;
    int refusal;  // errno of every open; 0: only hardware is refused
    // Texts that must each occur in the log; an empty list means that no such warning may appear.
    std::vector<std::string> warned;
  } cases[] = {
      {"permission",
       EACCES,
       {"Perf collector could open no event: permission denied", "CAP_PERFMON",
        proc.Path("sys/kernel/perf_event_paranoid") + " at -1 or 0 (it is 3)"}},
      {"not permitted", EPERM, {"Perf collector could open no event: permission denied"}},
      {"other",
       ENOENT,
       {"Perf collector could open no event: the kernel refused every perf event"}},
      {"some events open", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePerfEvents events;
    events.openErrno = [&](const perf_event_attr& attr, int) {
      return c.refusal != 0 ? c.refusal : (attr.type == PERF_TYPE_HARDWARE ? ENOENT : 0);
    };
    ::testing::internal::CaptureStderr();
    // The warning is written while the collector is being built, so stderr has to be captured
    // before this call and the text fetched after it.
    auto collector = NewPerfCollector({}, proc.Root(), events, kTwoCpus);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    // The collector holds no event exactly in the cases that refuse every open; with hardware
    // alone refused, software and cache events remain.
    EXPECT_EQ(collector->EventCount() == 0, c.refusal != 0);
    if (c.warned.empty()) {
      EXPECT_EQ(logged.find("could open no event"), std::string::npos) << logged;
      continue;
    }
    for (const std::string& text : c.warned)
      EXPECT_NE(logged.find(text), std::string::npos) << logged;
    // The first and the last occurrence are at the same place, so the warning was logged once and
    // not once per CPU or event.
    EXPECT_EQ(logged.find("could open no event"), logged.rfind("could open no event")) << logged;
  }
}

}  // namespace
}  // namespace quillmon::perf
