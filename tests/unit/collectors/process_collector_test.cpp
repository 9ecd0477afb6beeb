#include "collectors/process_collector.h"

#include <sys/resource.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/collecting_sink.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::HasSubstr;

// A /proc/<pid>/stat line as proc(5) and Documentation/filesystems/proc.rst
// (table 1-4) lay it out: pid (comm) state, then ppid ... Field 14 utime and
// 15 stime are clock ticks, 20 num_threads, 22 starttime ticks after boot,
// 23 vsize bytes, 24 rss pages.
std::string StatLine(const std::string& comm, const std::string& utime, const std::string& stime,
                     const std::string& threads, const std::string& start, const std::string& vsize,
                     const std::string& rss) {
  return "4242 (" + comm + ") S 1 4242 4242 0 -1 4194560 1500 0 2 0 " + utime + " " + stime +
         " 0 0 20 0 " + threads + " 0 " + start + " " + vsize + " " + rss +
         " 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 3 0 0 0 0 0\n";
}

TEST(ProcessStatTest, FieldsCountFromTheLastParenthesis) {
  const struct {
    std::string comm;
  } cases[] = {{"quillmon"}, {"two words"}, {"a) b (c"}, {")"}, {""}};
  for (const auto& c : cases) {
    const auto stat =
        ParseProcessStat(StatLine(c.comm, "250", "50", "7", "123456", "113799168", "2001"));
    ASSERT_TRUE(stat.has_value()) << c.comm << ": " << stat.error().Message();
    EXPECT_EQ(stat->userTicks, 250u);
    EXPECT_EQ(stat->systemTicks, 50u);
    EXPECT_EQ(stat->threads, 7);
    EXPECT_EQ(stat->startTicks, 123456u);
    EXPECT_EQ(stat->virtualBytes, 113799168u);
    EXPECT_EQ(stat->residentPages, 2001);
  }
}

TEST(ProcessStatTest, MalformedLinesFailNamingWhatIsWrong) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"4242 quillmon S 1", "no command name in parentheses"},
      {"4242 (quillmon) S 1 2 3", "too few fields: 6"},
      {StatLine("q", "x", "50", "7", "1", "2", "3"), R"(utime: strconv.ParseUint: parsing "x")"},
      {StatLine("q", "1", "50", "-7x", "1", "2", "3"),
       R"(num_threads: strconv.ParseInt: parsing "-7x")"},
  };
  for (const auto& c : cases) {
    const auto stat = ParseProcessStat(c.text);
    ASSERT_FALSE(stat.has_value()) << c.text;
    EXPECT_THAT(stat.error().Message(), HasSubstr(c.message));
  }
}

TEST(ProcessStatTest, BootTimeIsTheBtimeLine) {
  const std::string stat =
      "cpu  1 2 3 4\ncpu0 1 2 3 4\nintr 5 6\nctxt 77\nbtime 1700000000\n"
      "processes 9\n";
  EXPECT_EQ(ParseBootTime(stat), 1700000000u);
  EXPECT_FALSE(ParseBootTime("cpu 1 2\nctxt 3\n").has_value());
  EXPECT_FALSE(ParseBootTime("btime soon\n").has_value());
}

// A procfs root in a fixture tree: the values come out in base units with
// the machine's own clock tick and page size.
TEST(ProcessCollectorTest, ServesTheStandardProcessMetricsInBaseUnits) {
  testing::FixtureTree tree;
  tree.WriteFile("self/stat", StatLine("quillmon", "250", "50", "7", "1234", "113799168", "2000"));
  tree.WriteFile("stat", "cpu 1 2 3\nbtime 1700000000\n");
  for (const char* fd : {"0", "1", "2", "3", "4"}) tree.WriteFile(std::string("self/fd/") + fd, "");

  const auto collector = NewProcessCollector(tree.Root());
  testing::CollectingSink sink;
  collector->Collect(sink);
  EXPECT_TRUE(sink.dropped.empty());
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  EXPECT_EQ(sink.Value("process_cpu_seconds_total"), 300 / ticks);
  EXPECT_EQ(sink.Value("process_resident_memory_bytes"), 2000 * page);
  EXPECT_EQ(sink.Value("process_virtual_memory_bytes"), 113799168);
  EXPECT_EQ(sink.Value("process_threads"), 7);
  EXPECT_EQ(sink.Value("process_start_time_seconds"), 1700000000 + 1234 / ticks);
  EXPECT_EQ(sink.Value("process_open_fds"), 5);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(sink.Value("process_max_fds"), static_cast<double>(limit.rlim_cur));
  ASSERT_EQ(sink.Named("process_cpu_seconds_total").size(), 1u);
  EXPECT_EQ(sink.Named("process_cpu_seconds_total")[0].Desc()->Kind(),
            metrics::MetricKind::Counter);
}

// Each file that fails leaves out only what it gives, and says why.
TEST(ProcessCollectorTest, AFailingFileLeavesOutOnlyItsSeries) {
  const struct {
    const char* name;
    bool stat, bootTime, fds;
    std::vector<std::string> served;
    std::string dropped;
  } cases[] = {
      {"no /proc/self/stat",
       false,
       true,
       true,
       {"process_open_fds", "process_max_fds"},
       "self/stat"},
      {"no btime",
       true,
       false,
       true,
       {"process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_virtual_memory_bytes", "process_threads", "process_open_fds", "process_max_fds"},
       "/stat: no btime line"},
      {"no fd directory",
       true,
       true,
       false,
       {"process_cpu_seconds_total", "process_resident_memory_bytes",
        "process_virtual_memory_bytes", "process_threads", "process_start_time_seconds",
        "process_max_fds"},
       "self/fd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    if (c.stat) tree.WriteFile("self/stat", StatLine("q", "1", "1", "1", "1", "1", "1"));
    tree.WriteFile("stat", c.bootTime ? "btime 5\n" : "cpu 1\n");
    if (c.fds) tree.WriteFile("self/fd/0", "");
    testing::CollectingSink sink;
    NewProcessCollector(tree.Root())->Collect(sink);
    std::vector<std::string> served;
    for (const auto& sample : sink.samples) served.push_back(sample.Desc()->Name());
    EXPECT_EQ(served, c.served);
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(c.dropped));
  }
}

// The real /proc of this test process: a running process has used some CPU
// time and memory, holds its standard descriptors and runs a thread.
TEST(ProcessCollectorTest, ReadsThisProcessFromTheRealProc) {
  testing::CollectingSink sink;
  NewProcessCollector()->Collect(sink);
  EXPECT_TRUE(sink.dropped.empty());
  EXPECT_GT(sink.Value("process_resident_memory_bytes").value_or(0), 0);
  EXPECT_GE(sink.Value("process_virtual_memory_bytes").value_or(0),
            sink.Value("process_resident_memory_bytes").value_or(1));
  EXPECT_GE(sink.Value("process_open_fds").value_or(0), 3);
  EXPECT_GE(sink.Value("process_threads").value_or(0), 1);
  // The boot time is whole seconds and the boot clock drifts from the wall
  // clock, so only a loose bound holds: a start in the past day or so.
  const double now = static_cast<double>(::time(nullptr));
  const double start = sink.Value("process_start_time_seconds").value_or(0);
  EXPECT_LT(start, now + 3600);
  EXPECT_GT(start, now - 2 * 24 * 3600);
}

}  // namespace
}  // namespace quillmon::collectors
