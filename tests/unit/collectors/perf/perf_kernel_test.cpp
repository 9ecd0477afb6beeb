// Against the running kernel: what this host's perf interface really opens.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "collectors/perf/perf_collector.h"
#include "collectors/perf/perf_flags.h"
#include "collectors/perf/perf_profiler.h"
#include "support/collecting_sink.h"

namespace quillmon::perf {
namespace {

// Asks the kernel itself by opening one event on CPU 0 outside of a group, so a test can adapt to
// what the host permits.
bool KernelOpens(std::uint32_t type, std::uint64_t config) {
  return KernelPerfEvents().Open(CountingAttr(type, config), 0, -1).has_value();
}

std::map<std::string, double> ByNameAndCPU(const testing::CollectingSink& sink) {
  std::map<std::string, double> values;
  for (const auto& sample : sink.samples) {
    // Takes the first label as the CPU, giving keys such as "node_perf_page_faults_total/0"; a
    // second sample with the same key would replace the first.
    values[sample.Desc()->Name() + "/" + sample.Labels().at(0).value] = sample.Value();
  }
  return values;
}

TEST(PerfKernelTest, CountersNeverDecreaseAndUnsupportedKindsAreAbsent) {
  if (!KernelOpens(PERF_TYPE_SOFTWARE, PERF_COUNT_SW_CONTEXT_SWITCHES)) {
    GTEST_SKIP() << "this process may not open CPU-wide perf events";
  }
  // Virtual machines often have no hardware counters, so their absence is probed rather than
  // treated as a failure.
  const bool hardware = KernelOpens(PERF_TYPE_HARDWARE, PERF_COUNT_HW_INSTRUCTIONS);
  auto collector = NewPerfCollector({});
  testing::CollectingSink first;
  collector->Collect(first);
  testing::CollectingSink second;
  collector->Collect(second);

  const auto before = ByNameAndCPU(first);
  const auto after = ByNameAndCPU(second);
  // The collector counts on the CPUs this process may run on, whatever
  // their numbers.
  const std::vector<std::int64_t> cpus = AffinityCpus();
  for (const std::int64_t cpu : cpus) {
    for (const char* name : {"node_perf_page_faults_total", "node_perf_context_switches_total",
                             "node_perf_cpu_migrations_total", "node_perf_minor_faults_total",
                             "node_perf_major_faults_total"}) {
      const std::string key = std::string(name) + "/" + std::to_string(cpu);
      ASSERT_TRUE(before.contains(key)) << key;
      ASSERT_TRUE(after.contains(key)) << key;
      EXPECT_GE(after.at(key), before.at(key)) << key;
    }
  }
  EXPECT_EQ(after.contains("node_perf_instructions_total/" + std::to_string(cpus.front())),
            hardware);
  if (!hardware) {
    // Without hardware counters just the five software counters named above remain per CPU, so 4
    // CPUs give 20 entries.
    EXPECT_EQ(after.size(), 5u * cpus.size());
  }
}

// Mounts tracefs in a private mount namespace of a child process and counts
// sched:sched_switch there; the child's exit status is the verdict.
int CountSchedSwitchInChild() {
  // Exit status 77 means the host does not allow this setup and becomes a skip in the parent; 2, 3
  // and 4 tell real failures apart.
  if (::unshare(CLONE_NEWNS) != 0) return 77;
  // A new mount namespace can still share propagation with the old one; making the tree private
  // first keeps the tracefs mount from showing up on the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  char dir[] = "/tmp/quillmon-tracefs-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 2;
  if (::mount("nodev", dir, "tracefs", 0, nullptr) != 0) return 77;
  PerfOptions options;
  // Two CPUs are named, hence the two samples expected below and the parent's check for two online
  // CPUs.
  options.cpus = "0-1";
  options.tracepoints = {"sched:sched_switch"};
  auto collector = NewPerfCollector(options);
  testing::CollectingSink sink;
  collector->Collect(sink);
  ::umount(dir);
  ::rmdir(dir);
  const auto samples = sink.Named("node_perf_sched_sched_switch");
  if (samples.size() != 2) return 3;
  if (samples[0].Desc()->Help() != "Perf tracepoint sched:sched_switch") return 4;
  return 0;
}

TEST(PerfKernelTest, TracepointCountsPerCPU) {
  if (::sysconf(_SC_NPROCESSORS_ONLN) < 2) GTEST_SKIP() << "needs two CPUs";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _Exit ends the child without running exit handlers or flushing stdio buffers copied from the
  // parent, so the test run is not reported twice.
  if (child == 0) std::_Exit(CountSchedSwitchInChild());
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot mount tracefs here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quillmon::perf
