// Reading a scrape's devices in parallel must not change what the scrape
// says: the same samples in the same order, the same failures in the same
// order, the same page and the same error answer as reading them one after
// another, over every tree the project knows, slow and failing devices
// included.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "collectors/reader_pool.h"
#include "collectors/startup.h"
#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/fixture_tree.h"
#include "support/slow_sysfs.h"

namespace quillmon::collectors {
namespace {

const std::string kFixtures = QUILLMON_FIXTURES_DIR;

// Every sample and every reported failure, in the order they came.
class OrderedSink : public testing::CollectingSink {
 public:
  void Emit(metrics::Sample sample) override {
    events.push_back("sample " + std::to_string(samples.size()));
    CollectingSink::Emit(std::move(sample));
  }
  void DroppedOutput(const Error& error) override {
    events.push_back("dropped " + error.Message());
  }
  std::vector<std::string> events;
};

struct ScrapeResult {
  std::vector<std::string> lines;
  std::vector<std::string> events;
  HttpAnswer strict;   // the page, or the error answer
  HttpAnswer lenient;  // --web.continue-on-error
};

ScrapeResult ScrapeTree(const std::string& sys, const std::string& proc, std::size_t fanOut) {
  CollectorSettings settings;
  settings.sysRoot = sys;
  settings.procRoot = proc;
  settings.perf.disabled = true;
  settings.readers = std::make_shared<ReaderPool>(fanOut);
  auto registry = metrics::NewRegistry();
  RegisterCollectors(*registry, settings);
  ScrapeResult result;
  OrderedSink sink;
  registry->Collect(sink);
  result.lines = sink.Lines();
  result.events = std::move(sink.events);
  result.strict = metrics::Scrape(*registry, std::nullopt, std::nullopt);
  // With every sample passing, the lenient answer is the same page.
  result.lenient = result.strict.status == 200
                       ? result.strict
                       : metrics::Scrape(*registry, std::nullopt, std::nullopt, true);
  return result;
}

void ExpectSameScrape(const std::string& sys, const std::string& proc, std::size_t minSamples,
                      const std::vector<std::size_t>& fanOuts = {3, 16}) {
  const ScrapeResult sequential = ScrapeTree(sys, proc, 1);
  ASSERT_GE(sequential.lines.size(), minSamples) << "the tree shows too little to compare";
  for (const std::size_t fanOut : fanOuts) {
    SCOPED_TRACE(::testing::Message() << "fan-out " << fanOut);
    const ScrapeResult parallel = ScrapeTree(sys, proc, fanOut);
    EXPECT_EQ(parallel.lines, sequential.lines);
    EXPECT_EQ(parallel.events, sequential.events);
    EXPECT_EQ(parallel.strict.status, sequential.strict.status);
    EXPECT_EQ(parallel.strict.body, sequential.strict.body);
    EXPECT_EQ(parallel.lenient.status, sequential.lenient.status);
    EXPECT_EQ(parallel.lenient.body, sequential.lenient.body);
  }
}

// Two chips that name themselves alike give the same series twice: the
// error answer lists the duplicates in order. Another chip cannot be
// named (its directory is gone), a third has no readable values.
void AddFaultyChips(const testing::FixtureTree& tree, const std::string& sysDir) {
  for (const std::string chip : {"hwmon90", "hwmon91"}) {
    const std::string dir = sysDir + "/devices/virtual/hwmon/" + chip;
    tree.WriteFile(dir + "/name", "twin\n");
    tree.WriteFile(dir + "/temp1_input", "40000\n");
    tree.WriteFile(dir + "/temp1_label", "Same\n");
    tree.Symlink("../../devices/virtual/hwmon/" + chip, sysDir + "/class/hwmon/" + chip);
  }
  tree.Symlink("../../devices/virtual/hwmon/gone", sysDir + "/class/hwmon/hwmon92");
}

// The trees to compare: each a sys and a proc directory.
struct Tree {
  std::string name;
  std::string sys;
  std::string proc;
  std::size_t minSamples;
};

TEST(ParallelReadingTest, FixtureTreesScrapeAlikeAtEveryFanOut) {
  const std::vector<Tree> trees = {
      {"laptop", kFixtures + "/laptop/sys", kFixtures + "/laptop/proc", 20},
      {"server", kFixtures + "/server/sys", kFixtures + "/server/proc", 20},
      {"hwmon-desktop", kFixtures + "/hwmon-desktop/sys", kFixtures + "/hwmon-desktop/proc", 50},
  };
  for (const Tree& tree : trees) {
    SCOPED_TRACE(tree.name);
    ExpectSameScrape(tree.sys, tree.proc, tree.minSamples);
  }
}

// The large tree of the benchmarks, with chips that fail added.
class LargeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string command = "python3 " + kFixtures + "/../../bench/make_large_tree.py " +
                                tree_.Path("large") + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    AddFaultyChips(tree_, "large/sys");
  }
  testing::FixtureTree tree_;
};

TEST_F(LargeTreeTest, ScrapesAlikeWithFailingChips) {
  const ScrapeResult sequential = ScrapeTree(tree_.Path("large/sys"), tree_.Path("large/proc"), 1);
  // The twin chips' samples fail their checks: an error answer to compare.
  EXPECT_EQ(sequential.strict.status, 500);
  ExpectSameScrape(tree_.Path("large/sys"), tree_.Path("large/proc"), 2000);
}

// The large tree served through slow_sysfs: every *_input answers late, and
// some files fail as a driver fails in the middle of a chip.
TEST_F(LargeTreeTest, SlowAndFailingDevicesScrapeAlike) {
  if (const std::string why = testing::SlowSysfs::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  testing::SlowSysfs slow(
      tree_.Path("large/sys"), tree_.Path("slow"),
      {"*/hwmon3/temp2_input=EIO", "*/hwmon5/*=EAGAIN", "*/hwmon7/in1_input=ENODATA",
       "*/hwmon11/fan1_input=EACCES", "*/BAT0/capacity=EIO", "*/thermal_zone3/temp=EIO",
       "*/nvme2/state=EIO", "*/temp*_input=1"});
  ASSERT_EQ(slow.Failure(), "");
  // The failing files leave their samples out.
  const ScrapeResult direct = ScrapeTree(tree_.Path("large/sys"), tree_.Path("large/proc"), 1);
  const ScrapeResult slowRead = ScrapeTree(tree_.Path("slow"), tree_.Path("large/proc"), 8);
  EXPECT_LT(slowRead.lines.size() + 5, direct.lines.size());
  ExpectSameScrape(tree_.Path("slow"), tree_.Path("large/proc"), 2000, {4});
}

}  // namespace
}  // namespace quillmon::collectors
