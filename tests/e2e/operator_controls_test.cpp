// The operator's controls of the real binary: the sysfs and procfs roots, the
// collector switches, the device filters' option checks and --version.
// Pages are compared with the perf collector off, whose counts are the
// host's and change from one scrape to the next.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "collectors/collector_table.h"
#include "support/exporter_config.h"
#include "support/exporter_process.h"
#include "support/fixture_tree.h"
#include "support/http_client.h"
#include "support/large_tree.h"
#include "support/proc_view.h"
#include "support/promtool.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixtures = QUILLMON_FIXTURES_DIR;
// The hardware's page alone, the same in every run: perf counts the host's
// own CPUs, and the process metrics are each run's own.
const std::vector<std::string> kHardwareOnly = {"--collector.perf.disabled",
                                                "--web.disable-exporter-metrics"};

struct Scrape {
  int status = 0;
  std::string page;
  std::string stderrText;
  std::string log;
};

// Starts the binary with `args` (and `mounts` in its own mount namespace),
// scrapes the metrics page once and stops it with SIGTERM.
std::optional<Scrape> ScrapeOnce(const std::vector<std::string>& args,
                                 const std::vector<Mount>& mounts = {},
                                 const ProcView* proc = nullptr) {
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY, args, mounts));
  if (!exporter.Start()) {
    ADD_FAILURE() << "the exporter did not start";
    return std::nullopt;
  }
  if (proc != nullptr) proc->ShowProcess(exporter.Pid());
  const auto address = exporter.WaitListening();
  if (!address) {
    ADD_FAILURE() << exporter.Stderr() << config.Log();
    return std::nullopt;
  }
  HttpClient client(address->host, address->port);
  const auto page = client.Get("/metrics");
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  EXPECT_TRUE(end.has_value() && end->exitStatus == 0) << exporter.Stderr() << config.Log();
  if (!page) {
    ADD_FAILURE() << page.error().Message();
    return std::nullopt;
  }
  return Scrape{static_cast<int>(page->status), page->body, exporter.Stderr(), config.Log()};
}

// A hardware tree with the mdstat shown for it, in the two ways the binary
// can be shown it: below its own roots, or mounted over /sys and /proc/mdstat.
struct HardwareTree {
  std::string sys;
  std::string procDir;  // holds "mdstat"
};

constexpr std::string_view kNoArrays = "Personalities : \nunused devices: <none>\n";

// The fixture trees in the repository and the large generated one.
struct TreeCase {
  std::string name;
  std::string sys;     // empty: the large generated tree
  std::string mdstat;  // a file; empty: an mdstat without arrays
  friend void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }
};

const TreeCase kTrees[] = {
    {"laptop", kFixtures + "/laptop/sys", ""},
    {"server", kFixtures + "/server/sys", kFixtures + "/mdstat/raid1_bitmap.txt"},
    {"large_generated_tree", "", ""},
};

class TreeRoots {
 public:
  // Copies nothing: the tree stays where it is; only the mdstat is placed.
  std::optional<HardwareTree> For(const TreeCase& c) {
    if (c.sys.empty()) {
      const LargeTree* tree = LargeTree::Get();
      if (tree == nullptr) return std::nullopt;
      return HardwareTree{tree->Sys(), std::filesystem::path(tree->Mdstat()).parent_path()};
    }
    if (c.mdstat.empty()) {
      scratch_.WriteFile("proc/mdstat", kNoArrays);
    } else {
      std::filesystem::create_directories(scratch_.Path("proc"));
      std::filesystem::copy_file(c.mdstat, scratch_.Path("proc/mdstat"));
    }
    return HardwareTree{c.sys, scratch_.Path("proc")};
  }

 private:
  FixtureTree scratch_;
};

// The page of `tree` mounted over /sys (and its mdstat over /proc/mdstat).
std::optional<Scrape> ScrapeMounted(const HardwareTree& tree,
                                    const std::vector<std::string>& args = kHardwareOnly) {
  ProcView proc({{"mdstat", tree.procDir + "/mdstat"}});
  std::vector<Mount> mounts = {{.source = tree.sys, .target = "/sys", .fsType = ""}};
  for (Mount& m : proc.Mounts()) mounts.push_back(std::move(m));
  return ScrapeOnce(args, mounts, &proc);
}

// The page of `tree` read through --path.sysfs and --path.procfs.
std::optional<Scrape> ScrapeThroughRoots(const HardwareTree& tree,
                                         std::vector<std::string> args = kHardwareOnly) {
  args.push_back("--path.sysfs=" + tree.sys);
  args.push_back("--path.procfs=" + tree.procDir);
  return ScrapeOnce(args);
}

class RootsTest : public ::testing::TestWithParam<TreeCase> {};

TEST_P(RootsTest, PageThroughTheRootsIsThePageOfTheTreeMountedOverSys) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  TreeRoots roots;
  const auto tree = roots.For(GetParam());
  ASSERT_TRUE(tree.has_value()) << "the large tree could not be generated";

  const auto mounted = ScrapeMounted(*tree);
  const auto rooted = ScrapeThroughRoots(*tree);
  ASSERT_TRUE(mounted && rooted);
  ASSERT_EQ(mounted->status, 200) << mounted->page;
  EXPECT_EQ(rooted->status, 200);
  // Not an empty page compared with another: the tree's hardware is there.
  EXPECT_THAT(mounted->page, HasSubstr("\nnode_")) << mounted->page;
  EXPECT_EQ(rooted->page, mounted->page);
}

INSTANTIATE_TEST_SUITE_P(Trees, RootsTest, ::testing::ValuesIn(kTrees),
                         [](const auto& info) { return info.param.name; });

// The way a container sees the host: its /sys and /proc mounted below
// another directory. The copy keeps the kernel's relative device links, which
// must resolve inside the copy.
TEST(ContainerRootsTest, HostTreeBelowAnotherRootGivesTheHostsPage) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  TreeRoots roots;
  const auto server = roots.For(kTrees[1]);
  ASSERT_TRUE(server.has_value());
  FixtureTree scratch;
  std::filesystem::create_directories(scratch.Path("host"));
  std::filesystem::copy(
      server->sys, scratch.Path("host/sys"),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::filesystem::copy(server->procDir, scratch.Path("host/proc"),
                        std::filesystem::copy_options::recursive);
  const HardwareTree host{scratch.Path("host/sys"), scratch.Path("host/proc")};

  const auto mounted = ScrapeMounted(*server);
  const auto container = ScrapeThroughRoots(host);
  ASSERT_TRUE(mounted && container);
  ASSERT_EQ(container->status, 200) << container->page;
  EXPECT_THAT(container->page, HasSubstr("\nnode_md_raid_disks{device=\"md4\"} 2\n"));
  EXPECT_THAT(container->page, Not(HasSubstr(scratch.Root())));
  EXPECT_EQ(container->page, mounted->page);
  const auto check = PromtoolCheckMetrics(container->page);
  EXPECT_EQ(check.exitStatus, 0) << check.output;
}

TEST(ContainerRootsTest, MissingRootsGiveAPageWithoutHardware) {
  const auto scrape = ScrapeOnce({"--collector.perf.disabled", "--path.sysfs=/nonexistent/sys",
                                  "--path.procfs=/nonexistent/proc"});
  ASSERT_TRUE(scrape.has_value());
  EXPECT_EQ(scrape->status, 200);
  EXPECT_THAT(scrape->page, Not(HasSubstr("\nnode_"))) << scrape->page;
}

// Metric family name -> its lines (help, type and samples) on a text page.
std::map<std::string, std::string> Families(const std::string& page) {
  std::map<std::string, std::string> families;
  std::size_t start = 0;
  while (start < page.size()) {
    const std::size_t end = page.find('\n', start);
    const std::string line = page.substr(start, end - start + 1);
    start = end == std::string::npos ? page.size() : end + 1;
    std::string name;
    if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
      name = line.substr(7, line.find(' ', 7) - 7);
    } else {
      name = line.substr(0, line.find_first_of("{ "));
    }
    families[name] += line;
  }
  return families;
}

bool HasPrefix(const std::string& name, const std::vector<std::string_view>& prefixes) {
  for (const std::string_view prefix : prefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// The "Enabled collectors" message of a run's standard error (a logfmt
// line, the message quoted).
std::string EnabledLine(const std::string& stderrText) {
  const auto logged = stderrText.find("Enabled collectors: ");
  if (logged == std::string::npos) return "no Enabled collectors line in: " + stderrText;
  return stderrText.substr(logged, stderrText.find_first_of("\"\n", logged) - logged);
}

// Every collector the table runs by default but perf, which these runs
// switch off.
std::string EnabledWithoutPerf() {
  std::string line = "Enabled collectors: ";
  for (const collectors::CollectorEntry& entry : collectors::CollectorTable()) {
    if (entry.name == "perf" || !entry.enabledByDefault) continue;
    if (!line.ends_with(": ")) line += ", ";
    line += entry.name;
  }
  return line;
}

TEST(CollectorSwitchTest, EachSwitchRemovesExactlyItsCollectorsFamilies) {
  const LargeTree* large = LargeTree::Get();
  ASSERT_NE(large, nullptr) << "the large tree could not be generated";
  const HardwareTree tree{large->Sys(), std::filesystem::path(large->Mdstat()).parent_path()};
  const auto all = ScrapeThroughRoots(tree);
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->status, 200);
  const auto allFamilies = Families(all->page);
  EXPECT_EQ(EnabledLine(all->stderrText), EnabledWithoutPerf());

  for (const collectors::CollectorEntry& entry : collectors::CollectorTable()) {
    // Perf counts the host's own CPUs; its switch is the runs' kHardwareOnly.
    if (entry.name == "perf") continue;
    SCOPED_TRACE(entry.name);
    auto expected = allFamilies;
    // A collector the large tree does not feed (one added since the tree
    // was written) is still switched: its switch then changes nothing.
    std::erase_if(expected,
                  [&](const auto& f) { return HasPrefix(f.first, entry.metricPrefixes); });

    std::vector<std::string> args = kHardwareOnly;
    args.push_back("--no-collector." + std::string(entry.name));
    const auto without = ScrapeThroughRoots(tree, args);
    ASSERT_TRUE(without.has_value());
    EXPECT_EQ(without->status, 200);
    EXPECT_EQ(Families(without->page), expected);
    const std::string line = EnabledLine(without->stderrText);
    EXPECT_THAT(line + ",", Not(HasSubstr(" " + std::string(entry.name) + ","))) << line;
  }

  // With the defaults off, a switch turns on its collector alone; perf is
  // off with the rest.
  const auto hwmonOnly =
      ScrapeThroughRoots(tree, {"--collector.disable-defaults", "--collector.hwmon",
                                "--collector.thermal_zone", "--web.disable-exporter-metrics"});
  ASSERT_TRUE(hwmonOnly.has_value());
  EXPECT_EQ(hwmonOnly->status, 200);
  EXPECT_EQ(EnabledLine(hwmonOnly->stderrText), "Enabled collectors: hwmon, thermal_zone");
  for (const auto& [family, lines] : Families(hwmonOnly->page)) {
    EXPECT_TRUE(family.starts_with("node_hwmon_") || family.starts_with("node_thermal_zone_") ||
                family.starts_with("node_cooling_device_"))
        << family;
  }
  EXPECT_THAT(hwmonOnly->page, HasSubstr("\nnode_thermal_zone_temp{"));
}

// A copy of the laptop tree, to be spoiled, with an mdstat without arrays.
class SpoiltLaptop {
 public:
  SpoiltLaptop() {
    std::filesystem::copy(
        kFixtures + "/laptop/sys", dir_.Path("sys"),
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    dir_.WriteFile("proc/mdstat", kNoArrays);
  }
  const FixtureTree& Dir() const { return dir_; }
  HardwareTree Tree() const { return {dir_.Path("sys"), dir_.Path("proc")}; }

 private:
  FixtureTree dir_;
};

TEST(CollectorStatsTest, CollectorWhoseFileFailsToReadShowsSuccessZero) {
  SpoiltLaptop laptop;
  // A directory where the temperature file should be: it opens, and its read
  // fails (EISDIR), as a file of a failing driver would.
  const std::string temp =
      std::filesystem::canonical(laptop.Dir().Path("sys/class/thermal/thermal_zone1")).string() +
      "/temp";
  std::filesystem::remove(temp);
  std::filesystem::create_directory(temp);

  const auto plain = ScrapeThroughRoots(laptop.Tree());
  std::vector<std::string> args = kHardwareOnly;
  args.push_back("--web.collector-stats");
  const auto scrape = ScrapeThroughRoots(laptop.Tree(), args);
  ASSERT_TRUE(plain && scrape);
  ASSERT_EQ(scrape->status, 200) << scrape->page;
  EXPECT_THAT(plain->page, Not(HasSubstr("quillmon_")));
  for (const std::string healthy : {"power_supply", "rapl", "hwmon", "dmi", "watchdog"}) {
    EXPECT_THAT(scrape->page, HasSubstr("\nquillmon_scrape_collector_success{collector=\"" +
                                        healthy + "\"} 1\n"));
  }
  EXPECT_THAT(scrape->page,
              HasSubstr("\nquillmon_scrape_collector_success{collector=\"thermal_zone\"} 0\n"));
  EXPECT_THAT(
      scrape->page,
      HasSubstr("\nquillmon_scrape_collector_duration_seconds{collector=\"thermal_zone\"} "));
  EXPECT_THAT(scrape->page,
              ::testing::ContainsRegex(
                  "\nquillmon_build_info\\{revision=\"[^\"]+\",version=\"[^\"]+\"\\} 1\n"));
  // The zone that still reads is served.
  EXPECT_THAT(scrape->page, HasSubstr("\nnode_thermal_zone_temp{type=\"acpitz\",zone=\"0\"} "));
  const auto check = PromtoolCheckMetrics(scrape->page);
  EXPECT_EQ(check.exitStatus, 0) << check.output << scrape->page;
}

// Two identical sensors without a device link get one chip name: their
// series collide. By default the whole page is the 500 answer.
TEST(ContinueOnErrorTest, DuplicateChipNameNoLongerHidesTheHost) {
  SpoiltLaptop laptop;
  for (const auto& [hwmon, temp] : {std::pair{"hwmon0", "40000\n"}, {"hwmon1", "41000\n"}}) {
    laptop.Dir().WriteFile(std::string("sys/class/hwmon/") + hwmon + "/name", "dummy\n");
    laptop.Dir().WriteFile(std::string("sys/class/hwmon/") + hwmon + "/temp1_input", temp);
  }
  const auto strict = ScrapeThroughRoots(laptop.Tree());
  ASSERT_TRUE(strict.has_value());
  EXPECT_EQ(strict->status, 500);
  EXPECT_THAT(strict->page, HasSubstr("An error has occurred while serving metrics:"));

  std::vector<std::string> args = kHardwareOnly;
  args.insert(args.end(), {"--web.continue-on-error", "--web.collector-stats"});
  const auto partial = ScrapeThroughRoots(laptop.Tree(), args);
  ASSERT_TRUE(partial.has_value());
  ASSERT_EQ(partial->status, 200) << partial->page;
  EXPECT_THAT(partial->page,
              HasSubstr("\nnode_hwmon_temp_celsius{chip=\"dummy\",sensor=\"temp1\"} 40\n"));
  EXPECT_THAT(partial->page, HasSubstr("\nnode_power_supply_online{power_supply=\"AC\"} 1\n"));
  EXPECT_THAT(partial->page,
              HasSubstr("\nquillmon_scrape_collector_success{collector=\"hwmon\"} 0\n"));
  EXPECT_THAT(partial->page,
              HasSubstr("\nquillmon_scrape_collector_success{collector=\"thermal_zone\"} 1\n"));
  EXPECT_THAT(partial->log, HasSubstr("error gathering metrics"));
  EXPECT_THAT(partial->log, HasSubstr("node_hwmon_temp_celsius"));
  const auto check = PromtoolCheckMetrics(partial->page);
  EXPECT_EQ(check.exitStatus, 0) << check.output;
}

TEST(OptionCheckTest, InvalidFilterPatternStopsStartUpNamingTheOption) {
  const std::string options[] = {
      "collector.hwmon.chip-include",
      "collector.hwmon.chip-exclude",
      "collector.hwmon.sensor-include",
      "collector.hwmon.sensor-exclude",
      "collector.power_supply.ignored-supplies",
      "collector.thermal_zone.type-exclude",
      "collector.thermal_zone.state-time-type-exclude",
      "collector.pcie.device-include",
      "collector.pcie.device-exclude",
      "collector.pcie.class-include",
      "collector.pcie.class-exclude",
  };
  for (const std::string& option : options) {
    SCOPED_TRACE(option);
    const ExporterConfig config;
    ExporterProcess exporter(config.Options(QUILLMON_BINARY, {"--" + option + "=(unclosed"}));
    ASSERT_TRUE(exporter.Start());
    const auto end = exporter.WaitExit();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitStatus, 1);
    EXPECT_THAT(exporter.Stderr(), HasSubstr("quillmon: error: invalid value for flag '--" +
                                             option + "': error parsing regexp: "));
    EXPECT_THAT(exporter.Stderr(), HasSubstr(", try --help\n"));
  }
}

TEST(OptionCheckTest, VersionPrintsTheVersionLineAndSucceeds) {
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(QUILLMON_BINARY, {"--version"}));
  ASSERT_TRUE(exporter.Start());
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);
  EXPECT_THAT(exporter.Stdout(), ::testing::MatchesRegex("quillmon, version [^ \n]+\n"));
}

}  // namespace
}  // namespace quillmon::testing
