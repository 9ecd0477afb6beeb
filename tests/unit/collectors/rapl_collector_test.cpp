#include "collectors/rapl_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Stage = ScopedFileFault::Stage;

// `sys` is the sysfs root inside the tree: "" for the tree's own root.
void WriteZone(const testing::FixtureTree& tree, const std::string& entry, const std::string& name,
               const std::string& energy, const std::string& sys = "") {
  const std::string dir = sys + "class/powercap/" + entry;
  tree.WriteFile(dir + "/name", name + "\n");
  tree.WriteFile(dir + "/max_energy_range_uj", "262143328850\n");
  tree.WriteFile(dir + "/energy_uj", energy + "\n");
}

// The control type, which has no "name", then one zone per name.
void WriteZones(const testing::FixtureTree& tree, const std::vector<std::string>& names,
                const std::string& sys = "") {
  tree.WriteFile(sys + "class/powercap/intel-rapl/enabled", "1\n");
  for (std::size_t i = 0; i < names.size(); ++i) {
    WriteZone(tree, "intel-rapl:" + std::to_string(i), names[i], std::to_string((i + 1) * 1000000),
              sys);
  }
}

constexpr auto Collect = &testing::CollectLinesOf<RaplCollector, std::string>;

TEST(RaplCollectorTest, PackageZoneInJoulesWithZoneLabel) {
  testing::FixtureTree tree;
  tree.WriteFile("class/powercap/intel-rapl/enabled", "1\n");
  WriteZone(tree, "intel-rapl:0", "package-0", "123456789");
  RaplCollector collector(tree.Root());
  testing::CollectingSink sink;
  collector.Collect(sink);
  EXPECT_THAT(sink.Lines(), ElementsAre(R"(node_rapl_joules_total{index="0",path=")" +
                                        tree.Path("class/powercap/intel-rapl:0") +
                                        R"(",rapl_zone="package"} 123.456789)"));
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_EQ(sink.samples[0].Desc()->Kind(), metrics::MetricKind::Counter);
  EXPECT_EQ(sink.samples[0].Desc()->Help(), "Current RAPL value in joules");
}

TEST(RaplCollectorTest, NamesAndIndexesFollowTheZoneListing) {
  using Zones = std::vector<std::pair<std::string, std::int64_t>>;
  const struct {
    std::vector<std::string> names;
    Zones zones;
  } cases[] = {
      {{"package-0", "core", "uncore", "package-1", "core"},
       {{"package", 0}, {"core", 0}, {"uncore", 0}, {"package", 1}, {"core", 1}}},
      {{"dram", "dram", "psys"}, {{"dram", 0}, {"dram", 1}, {"psys", 0}}},
      {{"package-3", "package"}, {{"package", 3}, {"package", 4}}},
      {{"package-1-2", "package-x", "package-", "package- 2"},
       {{"package-1-2", 0}, {"package-x", 0}, {"package-", 0}, {"package- 2", 0}}},
      {{"package-+2", "package--1"}, {{"package", 2}, {"package--1", 0}}},
      {{"  psys-0  "}, {{"psys", 0}}},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    WriteZones(tree, c.names);
    const auto zones = ListRaplZones(tree.Root());
    ASSERT_TRUE(zones.has_value()) << zones.error().Message();
    Zones got;
    for (const auto& zone : *zones) {
      ASSERT_TRUE(zone.has_value()) << zone.error().Message();
      got.emplace_back(zone->name, zone->index);
    }
    EXPECT_EQ(got, c.zones) << c.names.front();
    EXPECT_EQ(zones->front(), (RaplZone{c.zones.front().first, c.zones.front().second,
                                        tree.Path("class/powercap/intel-rapl:0"), 262143328850u}));
  }
}

// A zone whose energy counter or range cannot be read or parsed is left out
// alone: the zones after it keep their indexes and values, and the failure
// names the file and keeps its errno. A missing "name" is no zone at all.
TEST(RaplCollectorTest, AFailingZoneIsLeftOutAlone) {
  const struct {
    std::string name;
    std::string file;     // in the third zone
    std::string content;  // empty: remove it
    int errnum;
    Stage stage;
    bool failed;  // reported as a failure, with this file
  } cases[] = {
      {"energy not permitted", "energy_uj", "3000000", EACCES, Stage::Open, true},
      {"energy read error", "energy_uj", "3000000", EIO, Stage::Read, true},
      {"energy missing", "energy_uj", "", 0, Stage::Read, true},
      {"energy not a number", "energy_uj", "lots", 0, Stage::Read, true},
      {"energy negative", "energy_uj", "-3", 0, Stage::Read, true},
      {"range not a number", "max_energy_range_uj", "unknown", 0, Stage::Read, true},
      {"range missing", "max_energy_range_uj", "", 0, Stage::Read, true},
      {"range unreadable", "max_energy_range_uj", "1", EIO, Stage::Open, true},
      {"name missing", "name", "", 0, Stage::Read, false},
      {"name not permitted", "name", "uncore", EACCES, Stage::Open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteZones(tree, {"package-0", "core", "uncore", "dram"});
    const std::string file = "class/powercap/intel-rapl:2/" + c.file;
    if (c.content.empty()) {
      tree.Remove(file);
    } else {
      tree.WriteFile(file, c.content + "\n");
    }
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(file), c.errnum, c.stage);
    testing::CollectingSink sink;
    RaplCollector(tree.Root()).Collect(sink);
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(R"(rapl_zone="package"} 1)"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(R"(rapl_zone="core"} 2)"));
    EXPECT_THAT(lines[2], ::testing::StartsWith(R"(node_rapl_joules_total{index="0",)"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(R"(rapl_zone="dram"} 4)"));
    if (!c.failed) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), ::testing::HasSubstr(tree.Path(file)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.content.empty() ? ENOENT : c.errnum);
  }
}

TEST(RaplCollectorTest, RootFoundAfterConstructionNamesAMetricPerZone) {
  testing::FixtureTree tree;
  RaplCollector collector(tree.Path("sys"));
  testing::CollectingSink before;
  collector.Collect(before);
  EXPECT_THAT(before.Lines(), IsEmpty());

  WriteZones(tree, {"package-0", "psys", "dram.ch-0", "caf\xc3\xa9", "bad\xff"}, "sys/");
  testing::CollectingSink after;
  collector.Collect(after);
  const std::string dir = tree.Path("sys/class/powercap/intel-rapl:");
  EXPECT_THAT(after.Lines(),
              ElementsAre(R"(node_rapl_package_joules_total{index="0",path=")" + dir + R"(0"} 1)",
                          R"(node_rapl_psys_joules_total{index="0",path=")" + dir + R"(1"} 2)",
                          R"(node_rapl_dram_ch_joules_total{index="0",path=")" + dir + R"(2"} 3)",
                          R"(node_rapl_caf__joules_total{index="0",path=")" + dir + R"(3"} 4)",
                          R"(node_rapl_bad__joules_total{index="0",path=")" + dir + R"(4"} 5)"));
  ASSERT_EQ(after.samples.size(), 5u);
  EXPECT_EQ(after.samples[0].Desc()->Help(), "Current RAPL package value in joules");
  EXPECT_EQ(after.samples[2].Desc()->Help(), "Current RAPL dram.ch value in joules");
  EXPECT_EQ(after.samples[1].Desc()->Kind(), metrics::MetricKind::Counter);
}

TEST(RaplCollectorTest, MissingPowercapEmitsNothing) {
  testing::FixtureTree tree;
  EXPECT_THAT(Collect(tree.Root()), IsEmpty());
  const auto zones = ListRaplZones(tree.Root());
  ASSERT_FALSE(zones.has_value());
  EXPECT_EQ(zones.error().Message(), "unable to read class/powercap: open " +
                                         tree.Path("class/powercap") +
                                         ": no such file or directory");
}

TEST(RaplCollectorConcurrencyTest, OverlappingScrapesFindTheRootOnce) {
  testing::FixtureTree tree;
  RaplCollector collector(tree.Path("sys"));
  WriteZones(tree, {"package-0", "core"}, "sys/");
  const std::string dir = tree.Path("sys/class/powercap/intel-rapl:");
  const std::vector<std::string> expected = {
      R"(node_rapl_package_joules_total{index="0",path=")" + dir + R"(0"} 1)",
      R"(node_rapl_core_joules_total{index="0",path=")" + dir + R"(1"} 2)",
  };
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
