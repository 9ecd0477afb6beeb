// The perf collector of the real binary, with tracefs mounted in a mount
// namespace of the exporter's own, where it finds it through /proc/mounts.
// The machines here are virtual: software events open, hardware ones do not.
#include <linux/perf_event.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/page_series.h"
#include "support/running_exporter.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Whether this machine counts CPU cycles (a physical one does; the virtual
// machines here do not).
bool HardwareEventsOpen() {
  perf_event_attr attr{};
  attr.type = PERF_TYPE_HARDWARE;
  attr.size = sizeof attr;
  attr.config = PERF_COUNT_HW_CPU_CYCLES;
  attr.disabled = 1;
  const UniqueFd fd(static_cast<int>(::syscall(SYS_perf_event_open, &attr, -1, 0, -1, 0)));
  return static_cast<bool>(fd);
}

// The cpu labels the exporter must serve: one per CPU this process may run
// on, by that CPU's number.
std::set<std::string> AffinityCpuLabels() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::set<std::string> labels;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return labels;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) labels.insert("cpu=\"" + std::to_string(cpu) + "\"");
  }
  return labels;
}

// Where the exporter reads tracefs: its mount namespace holds this host's
// mounts and then the test's own, and the first tracefs one it can reach
// counts. A host whose boot mounted /sys/kernel/tracing shows that one.
std::string TracefsSeenByTheExporter(const std::string& testMount) {
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest;
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    if (type == "tracefs" && std::filesystem::is_directory(point + "/events")) return point;
  }
  return testMount;
}

std::set<std::string> LabelsOf(const std::vector<PageSample>& samples) {
  std::set<std::string> labels;
  for (const PageSample& sample : samples) labels.insert(sample.labels);
  return labels;
}

class PerfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
    if (!std::filesystem::is_directory("/sys/kernel/tracing")) {
      GTEST_SKIP() << "this kernel has no tracefs";
    }
  }

  // Starts the exporter with `args` and tracefs mounted; returns its client.
  std::optional<HttpClient> Start(std::vector<std::string> args) {
    exporter_.emplace(
        QUILLMON_BINARY,
        RunningExporter::Options{
            .args = std::move(args),
            .mounts = {{.source = "nodev", .target = tracefs_.Root(), .fsType = "tracefs"}},
            .procFiles = {}});
    if (!exporter_->Start()) return std::nullopt;
    return exporter_->Client();
  }

  std::string Page(HttpClient& client) {
    const auto page = client.Get("/metrics");
    if (!page) return "error: " + page.error().Message();
    EXPECT_EQ(page->status, 200u) << page->body;
    return page->body;
  }

  // Every log line of the run: standard error until the log file was set
  // up, then the file. Read after the exporter has stopped.
  std::string StopAndReadLog() {
    EXPECT_TRUE(exporter_->Stop());
    return exporter_->Process().Stderr() + exporter_->Log();
  }

  FixtureTree tracefs_;
  std::optional<RunningExporter> exporter_;
};

TEST_F(PerfTest, TracepointCountsOncePerCPUAndTheCountsGrow) {
  auto client = Start({"--collector.perf.tracepoint=sched:sched_switch"});
  ASSERT_TRUE(client.has_value()) << exporter_->Diagnostics();

  const std::string first = Page(*client);
  EXPECT_THAT(first,
              HasSubstr("# HELP node_perf_sched_sched_switch Perf tracepoint "
                        "sched:sched_switch\n# TYPE node_perf_sched_sched_switch counter\n"));
  // One series per CPU, labelled with the CPU's number; the page sorts them
  // byte-wise (cpu="10" before cpu="2"), so they are compared as sets.
  const auto before = SeriesOf(first, "node_perf_sched_sched_switch");
  ASSERT_EQ(before.size(), AffinityCpuLabels().size()) << first;
  EXPECT_EQ(LabelsOf(before), AffinityCpuLabels()) << first;

  // Each scrape switches threads at least once, so the total grows; no
  // CPU's count ever goes back (both pages list the CPUs in the same order).
  const auto after = SeriesOf(Page(*client), "node_perf_sched_sched_switch");
  ASSERT_EQ(after.size(), before.size());
  double totalBefore = 0;
  double totalAfter = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    ASSERT_EQ(after[i].labels, before[i].labels);
    EXPECT_GE(after[i].value, before[i].value) << after[i].labels;
    totalBefore += before[i].value;
    totalAfter += after[i].value;
  }
  EXPECT_GT(totalAfter, totalBefore);

  const std::string log = StopAndReadLog();
  EXPECT_THAT(log, Not(HasSubstr("tracepoint"))) << log;
}

TEST_F(PerfTest, MisspeltTracepointIsLoggedAndTheSoftwareCountersStay) {
  auto client = Start({"--collector.perf.tracepoint=sched:sched_swich"});
  ASSERT_TRUE(client.has_value()) << exporter_->Diagnostics();

  const std::string page = Page(*client);
  EXPECT_THAT(page, Not(HasSubstr("node_perf_sched_")));
  EXPECT_EQ(LabelsOf(SeriesOf(page, "node_perf_context_switches_total")), AffinityCpuLabels())
      << page;
  EXPECT_FALSE(SeriesOf(page, "node_perf_cpu_migrations_total").empty()) << page;

  // The collectors are made before the log file is set up, so the line is
  // on standard error, logfmt-quoted.
  const std::string log = StopAndReadLog();
  EXPECT_THAT(log, HasSubstr("level=error msg=\"Failed to create tracepoint collector: Failed to "
                             "get tracepoint config for sched:sched_swich: \\\"open " +
                             TracefsSeenByTheExporter(tracefs_.Root()) +
                             "/events/sched/sched_swich/id: no such file or directory\\\"\"\n"))
      << log;
}

TEST_F(PerfTest, MissingHardwareEventsAreNotLogged) {
  if (HardwareEventsOpen()) GTEST_SKIP() << "this machine counts hardware events";
  auto client = Start({});
  ASSERT_TRUE(client.has_value()) << exporter_->Diagnostics();
  const std::string page = Page(*client);
  EXPECT_FALSE(SeriesOf(page, "node_perf_page_faults_total").empty()) << page;
  for (const char* hardware : {"node_perf_cpucycles_total", "node_perf_instructions_total",
                               "node_perf_cache_l1d_read_hits_total"}) {
    EXPECT_THAT(page, Not(HasSubstr(hardware)));
  }

  const std::string log = StopAndReadLog();
  EXPECT_THAT(log, Not(HasSubstr("hardware"))) << log;
  EXPECT_THAT(log, Not(HasSubstr("profiler"))) << log;
}

}  // namespace
}  // namespace quillmon::testing
