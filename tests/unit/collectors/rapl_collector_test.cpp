/*
 * Checks how the RAPL files under class/powercap become zones, limits and metric series, using
 * sysfs trees written into a fixture directory. ListRaplZones and ReadRaplLimits are called
 * directly where the parsed values matter; RaplCollector runs into a CollectingSink where the
 * series and the reported failures matter. Faults set on single files show what one bad file
 * costs. Whether the tree exists before the collector is constructed changes the result: a root
 * present by then gives one energy metric with a zone label, a root that appears later gives one
 * energy metric per zone name.
 */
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
  // The root is joined without a separator, so a non-empty one must end in a slash: "sys/" gives
  // "sys/class/powercap/intel-rapl:0".
  const std::string dir = sys + "class/powercap/" + entry;
  tree.WriteFile(dir + "/name", name + "\n");
  // The range is the same for each zone written here, and the zone listing test compares against
  // this exact number, so the two must change together.
  tree.WriteFile(dir + "/max_energy_range_uj", "262143328850\n");
  tree.WriteFile(dir + "/energy_uj", energy + "\n");
}

// The control type, which has no "name", then one zone per name.
void WriteZones(const testing::FixtureTree& tree, const std::vector<std::string>& names,
                const std::string& sys = "") {
  // This directory sits beside the zones and must not be counted as one; tests that expect an
  // exact number of zones or lines rely on that.
  tree.WriteFile(sys + "class/powercap/intel-rapl/enabled", "1\n");
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Energy is in microjoules and grows with the position, so zone i is served as i + 1 joules:
    // the third name gets 3000000 and reads 3. Tests use that value to tell which zone a line came
    // from.
    WriteZone(tree, "intel-rapl:" + std::to_string(i), names[i], std::to_string((i + 1) * 1000000),
              sys);
  }
}

// Gives the rendered lines alone, for tests that need nothing else. Tests that look at descriptors
// or at dropped failures keep their own sink.
constexpr auto Collect = &testing::CollectLinesOf<RaplCollector, std::string>;

TEST(RaplCollectorTest, PackageZoneInJoulesWithZoneLabel) {
  testing::FixtureTree tree;
  tree.WriteFile("class/powercap/intel-rapl/enabled", "1\n");
  WriteZone(tree, "intel-rapl:0", "package-0", "123456789");
  // The powercap directory is already there when the collector is constructed, which selects the
  // shared metric name with the rapl_zone label checked below.
  RaplCollector collector(tree.Root());
  testing::CollectingSink sink;
  collector.Collect(sink);
  // 123456789 microjoules divided by 1000000 is 123.456789 joules. The name "package-0" is split
  // into the zone label "package" and the index 0.
  EXPECT_THAT(sink.Lines(), ElementsAre(R"(node_rapl_joules_total{index="0",path=")" +
                                        tree.Path("class/powercap/intel-rapl:0") +
                                        R"(",rapl_zone="package"} 123.456789)"));
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_EQ(sink.samples[0].Desc()->Kind(), metrics::MetricKind::Counter);
  EXPECT_EQ(sink.samples[0].Desc()->Help(), "Current RAPL value in joules");
}

TEST(RaplCollectorTest, NamesAndIndexesFollowTheZoneListing) {
  using Zones = std::vector<std::pair<std::string, std::int64_t>>;
  // A name with a single dash followed by an integer gives its own index, and "+2" counts as an
  // integer. Other names are kept whole and numbered per name from 0, or from one past an explicit
  // index: "package-3" then "package" gives 3 and 4. A second dash keeps the name whole, as in
  // "package-1-2" and "package--1", and so does a suffix that is empty, not numeric or starts with
  // a space. Blanks around the name are trimmed first.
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
      // There are two levels of result: the outer one fails when the directory cannot be listed,
      // the inner one when a single zone cannot be read.
      ASSERT_TRUE(zone.has_value()) << zone.error().Message();
      got.emplace_back(zone->name, zone->index);
    }
    EXPECT_EQ(got, c.zones) << c.names.front();
    // The loop compares names and indexes only, so the first zone is also compared in full to
    // cover its path and its energy range.
    EXPECT_EQ(zones->front(), (RaplZone{c.zones.front().first, c.zones.front().second,
                                        tree.Path("class/powercap/intel-rapl:0"), 262143328850u}));
  }
}

// A zone whose energy counter or range cannot be read or parsed is left out
// alone: the zones after it keep their indexes and values, and the failure
// names the file and keeps its errno. A missing "name" is no zone at all.
TEST(RaplCollectorTest, AFailingZoneIsLeftOutAlone) {
  // An errnum of 0 means no fault is set, so the failure has to come from the content or from the
  // missing file. Rows with an errnum have readable content, which leaves the fault as the only
  // cause of failure. The two "name" rows expect the zone to vanish without a report.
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
    // The fault has to stay in place until Collect has run, so it lives in the loop body. It is
    // optional because rows without an errnum set none, and being declared after the tree it is
    // gone before the tree is.
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(file), c.errnum, c.stage);
    testing::CollectingSink sink;
    RaplCollector(tree.Root()).Collect(sink);
    const auto lines = sink.Lines();
    // Four zones less the third leaves three lines. The last is "dram" with 4 joules, the value
    // written for the fourth zone, so the gap shifted neither its energy nor its index, which is
    // counted per name.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(R"(rapl_zone="package"} 1)"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(R"(rapl_zone="core"} 2)"));
    EXPECT_THAT(lines[2], ::testing::StartsWith(R"(node_rapl_joules_total{index="0",)"));
    EXPECT_THAT(lines[2], ::testing::EndsWith(R"(rapl_zone="dram"} 4)"));
    // Without a usable name the entry is not taken for a zone, so nothing is reported. Stopping
    // here also keeps the checks below from indexing an empty list.
    if (!c.failed) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), ::testing::HasSubstr(tree.Path(file)));
    // A removed file reports ENOENT and a fault reports its own errno. Content that does not parse
    // has no system error behind it, so those rows expect 0.
    EXPECT_EQ(sink.dropped[0].Errno(), c.content.empty() ? ENOENT : c.errnum);
  }
}

TEST(RaplCollectorTest, RootFoundAfterConstructionNamesAMetricPerZone) {
  testing::FixtureTree tree;
  // The "sys" directory does not exist yet, so construction finds no root. The same collector has
  // to look again on a later scrape, which is why one object serves both Collect calls.
  RaplCollector collector(tree.Path("sys"));
  testing::CollectingSink before;
  collector.Collect(before);
  EXPECT_THAT(before.Lines(), IsEmpty());

  // The names exercise the conversion to a metric name. The dot in "dram.ch" becomes an
  // underscore, the two-byte UTF-8 character ending the fourth name becomes a single one, and so
  // does the invalid byte 0xff. With the underscore that joins the suffix this gives
  // "caf__joules_total" and "bad__joules_total".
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
  // The help text carries the zone name as read, so "dram.ch" keeps its dot here although the
  // metric name has "dram_ch".
  EXPECT_EQ(after.samples[0].Desc()->Help(), "Current RAPL package value in joules");
  EXPECT_EQ(after.samples[2].Desc()->Help(), "Current RAPL dram.ch value in joules");
  EXPECT_EQ(after.samples[1].Desc()->Kind(), metrics::MetricKind::Counter);
}

TEST(RaplCollectorTest, MissingPowercapEmitsNothing) {
  testing::FixtureTree tree;
  EXPECT_THAT(Collect(tree.Root()), IsEmpty());
  // The collector stays silent about a missing directory in its series, while the listing itself
  // returns an error that names both the relative directory and the full path it tried to open.
  const auto zones = ListRaplZones(tree.Root());
  ASSERT_FALSE(zones.has_value());
  EXPECT_EQ(zones.error().Message(), "unable to read class/powercap: open " +
                                         tree.Path("class/powercap") +
                                         ": no such file or directory");
}

// A package zone as intel_rapl registers it: long_term (PL1), short_term
// (PL2) and peak_power (PL4, whose time window the driver gives as 0), and
// the zone's enabled flag.
void WriteIntelLimits(const testing::FixtureTree& tree, const std::string& entry) {
  const std::string dir = "class/powercap/" + entry + "/";
  tree.WriteFile(dir + "enabled", "1\n");
  const struct {
    const char* name;
    const char* limit;
    const char* window;
  } constraints[] = {{"long_term", "125000000", "27983872"},
                     {"short_term", "162000000", "2440"},
                     {"peak_power", "210000000", "0"}};
  for (std::size_t i = 0; i < std::size(constraints); ++i) {
    const std::string prefix = dir + "constraint_" + std::to_string(i) + "_";
    tree.WriteFile(prefix + "name", std::string(constraints[i].name) + "\n");
    tree.WriteFile(prefix + "power_limit_uw", std::string(constraints[i].limit) + "\n");
    tree.WriteFile(prefix + "time_window_us", std::string(constraints[i].window) + "\n");
    // No series is expected from this file. It is written so that the tests would notice if it
    // were taken for a power limit.
    tree.WriteFile(prefix + "max_power_uw", "125000000\n");
  }
}

TEST(RaplCollectorTest, PowerLimitsFollowTheEnergyInWattsAndSeconds) {
  testing::FixtureTree tree;
  WriteZones(tree, {"package-0", "core"});
  WriteIntelLimits(tree, "intel-rapl:0");
  testing::CollectingSink sink;
  RaplCollector(tree.Root()).Collect(sink);
  const std::string dir = tree.Path("class/powercap/intel-rapl:");
  // Builds the label set shared by the limit and window series of one constraint. The trailing
  // space separates the labels from the value appended after it.
  const auto package = [&](const std::string& constraint) {
    return R"({constraint=")" + constraint + R"(",index="0",path=")" + dir +
           R"(0",rapl_zone="package"} )";
  };
  // The energy of both zones comes first, then the limits of the package zone: a limit and a
  // window for each constraint, and the enabled flag last. Microwatts and microseconds are divided
  // by 1000000, so 2440 becomes 0.00244 seconds, and a window of 0 is still served. The core zone
  // has no limit files and adds only its energy.
  EXPECT_THAT(
      sink.Lines(),
      ElementsAre(
          R"(node_rapl_joules_total{index="0",path=")" + dir + R"(0",rapl_zone="package"} 1)",
          R"(node_rapl_joules_total{index="0",path=")" + dir + R"(1",rapl_zone="core"} 2)",
          "node_rapl_power_limit_watts" + package("long_term") + "125",
          "node_rapl_time_window_seconds" + package("long_term") + "27.983872",
          "node_rapl_power_limit_watts" + package("short_term") + "162",
          "node_rapl_time_window_seconds" + package("short_term") + "0.00244",
          "node_rapl_power_limit_watts" + package("peak_power") + "210",
          "node_rapl_time_window_seconds" + package("peak_power") + "0",
          R"(node_rapl_zone_enabled{index="0",path=")" + dir + R"(0",rapl_zone="package"} 1)"));
  EXPECT_THAT(sink.dropped, IsEmpty());
  ASSERT_EQ(sink.samples.size(), 9u);
  EXPECT_EQ(sink.samples[2].Desc()->Kind(), metrics::MetricKind::Gauge);
  EXPECT_EQ(sink.samples[2].Desc()->Help(), "Power limit of the RAPL constraint in watts");
  EXPECT_EQ(sink.samples[8].Desc()->Kind(), metrics::MetricKind::Gauge);
}

// Variants of one zone's limit files, from the powercap ABI: the power limit
// and time window are mandatory, the name optional; a driver without a
// time window answers ENODATA, as the powercap core does for a getter that
// fails.
TEST(RaplCollectorTest, ConstraintsAsTheirDriverGivesThem) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // In the expected limits the first member is the enabled flag, empty when the file is missing,
  // and each constraint holds number, name, power limit and time window. ENODATA on a name or
  // window gives an empty value even though the file has content, so an unsupported window differs
  // from a window of 0. The last row puts 2 before 10, where text order would reverse them, and
  // skips both the max_power_uw file and the constraint whose number is "x".
  const struct {
    std::string name;
    Files files;                                      // in intel-rapl:0
    std::vector<std::pair<std::string, int>> faults;  // file, errno on read
    RaplLimits limits;
  } cases[] = {
      {"no constraints, no flag", {}, {}, {}},
      {"a zone switched off", {{"enabled", "0\n"}}, {}, {0, {}}},
      {"no name",
       {{"constraint_0_power_limit_uw", "6000000\n"}, {"constraint_0_time_window_us", "976\n"}},
       {},
       {std::nullopt, {{0, std::nullopt, 6000000, 976}}}},
      {"a name the driver cannot give",
       {{"constraint_0_name", "x\n"},
        {"constraint_0_power_limit_uw", "6000000\n"},
        {"constraint_0_time_window_us", "976\n"}},
       {{"constraint_0_name", ENODATA}},
       {std::nullopt, {{0, std::nullopt, 6000000, 976}}}},
      {"no time window file",
       {{"constraint_0_name", "instantaneous\n"}, {"constraint_0_power_limit_uw", "3000000\n"}},
       {},
       {std::nullopt, {{0, "instantaneous", 3000000, std::nullopt}}}},
      {"a driver without time windows",
       {{"constraint_0_name", "instantaneous\n"},
        {"constraint_0_power_limit_uw", "3000000\n"},
        {"constraint_0_time_window_us", "0\n"}},
       {{"constraint_0_time_window_us", ENODATA}},
       {std::nullopt, {{0, "instantaneous", 3000000, std::nullopt}}}},
      {"constraints in numeric order",
       {{"constraint_10_power_limit_uw", "10\n"},
        {"constraint_10_time_window_us", "1\n"},
        {"constraint_2_power_limit_uw", "2\n"},
        {"constraint_2_time_window_us", "1\n"},
        {"constraint_2_max_power_uw", "9\n"},
        {"constraint_x_power_limit_uw", "7\n"}},
       {},
       {std::nullopt, {{2, std::nullopt, 2, 1}, {10, std::nullopt, 10, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteZones(tree, {"package-0"});
    for (const auto& [file, content] : c.files) {
      tree.WriteFile("class/powercap/intel-rapl:0/" + file, content);
    }
    // Held by pointer so that growth of the vector does not move a fault that is in place. They
    // must outlive the ReadRaplLimits call below.
    std::vector<std::unique_ptr<ScopedFileFault>> faults;
    for (const auto& [file, errnum] : c.faults) {
      faults.push_back(std::make_unique<ScopedFileFault>(
          tree.Path("class/powercap/intel-rapl:0/" + file), errnum, Stage::Read));
    }
    const auto zones = ListRaplZones(tree.Root());
    ASSERT_TRUE(zones.has_value() && zones->size() == 1u && zones->front().has_value());
    const auto limits = ReadRaplLimits(*zones->front());
    ASSERT_TRUE(limits.has_value()) << limits.error().Message();
    EXPECT_EQ(*limits, c.limits);
  }
}

// A constraint without a name is labelled with its number; a switched-off
// zone serves 0.
TEST(RaplCollectorTest, UnnamedConstraintsAreLabelledByNumber) {
  testing::FixtureTree tree;
  WriteZones(tree, {"psys"});
  const std::string dir = "class/powercap/intel-rapl:0/";
  tree.WriteFile(dir + "enabled", "0\n");
  tree.WriteFile(dir + "constraint_0_power_limit_uw", "28000000\n");
  tree.WriteFile(dir + "constraint_0_time_window_us", "27983872\n");
  tree.WriteFile(dir + "constraint_1_power_limit_uw", "44000000\n");
  tree.WriteFile(dir + "constraint_1_time_window_us", "976\n");
  // Starts with the quote that closes the constraint value, so a line is built as the metric with
  // its constraint number, then this text, then the value.
  const std::string zone = R"(",index="0",path=")" + tree.Path("class/powercap/intel-rapl:0") +
                           R"(",rapl_zone="psys"} )";
  const auto lines = Collect(tree.Root());
  // One energy line, a limit and a window for each of two constraints, and the enabled flag make
  // six.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1], R"(node_rapl_power_limit_watts{constraint="0)" + zone + "28");
  EXPECT_EQ(lines[3], R"(node_rapl_power_limit_watts{constraint="1)" + zone + "44");
  EXPECT_EQ(lines[4], R"(node_rapl_time_window_seconds{constraint="1)" + zone + "0.000976");
  EXPECT_EQ(lines[5], R"(node_rapl_zone_enabled{index="0",path=")" +
                          tree.Path("class/powercap/intel-rapl:0") + R"(",rapl_zone="psys"} 0)");
}

// A limit file that is there and fails leaves out its zone alone, its
// energy counter too: the other zones keep every series and their indexes.
TEST(RaplCollectorTest, AFailingLimitLeavesOutItsZoneAlone) {
  // ENODATA on the power limit fails the zone, unlike on a name or a time window, where it only
  // means the value is absent. Any other read error on a name or window fails the zone as well.
  // Rows with an errnum of 0 fail on parsing.
  const struct {
    std::string name;
    std::string file;  // in intel-rapl:1
    std::string content;
    int errnum;
    Stage stage;
  } cases[] = {
      {"power limit without data", "constraint_0_power_limit_uw", "1\n", ENODATA, Stage::Read},
      {"power limit read error", "constraint_0_power_limit_uw", "1\n", EIO, Stage::Read},
      {"power limit not permitted", "constraint_1_power_limit_uw", "1\n", EACCES, Stage::Open},
      {"power limit negative", "constraint_0_power_limit_uw", "-1\n", 0, Stage::Read},
      {"time window read error", "constraint_1_time_window_us", "1\n", EIO, Stage::Read},
      {"time window not a number", "constraint_0_time_window_us", "soon\n", 0, Stage::Read},
      {"name read error", "constraint_2_name", "peak_power\n", EIO, Stage::Read},
      {"enabled read error", "enabled", "1\n", EIO, Stage::Read},
      {"enabled not a number", "enabled", "yes\n", 0, Stage::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteZones(tree, {"package-0", "package-1", "package-2"});
    for (const char* entry : {"intel-rapl:0", "intel-rapl:1", "intel-rapl:2"}) {
      WriteIntelLimits(tree, entry);
    }
    const std::string file = "class/powercap/intel-rapl:1/" + c.file;
    // Replaces the valid file that WriteIntelLimits just wrote, so this must come after that loop.
    tree.WriteFile(file, c.content);
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(file), c.errnum, c.stage);
    testing::CollectingSink sink;
    RaplCollector(tree.Root()).Collect(sink);
    const auto lines = sink.Lines();
    // Each of the two remaining zones gives eight lines: one energy, three limits, three windows
    // and one enabled flag.
    ASSERT_EQ(lines.size(), 2u * 8u);
    for (const std::string& line : lines) {
      EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(R"(index="1")"))) << line;
    }
    // Energy lines come first, so the second line belongs to the next zone that is left. Its index
    // stays 2 because it is taken from the name "package-2".
    EXPECT_THAT(lines[1], ::testing::StartsWith(R"(node_rapl_joules_total{index="2",)"));
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), ::testing::HasSubstr(tree.Path(file)));
    // A value that does not parse expects errno 0, the same 0 that marks a row without a fault.
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
  }
}

TEST(RaplCollectorConcurrencyTest, OverlappingScrapesFindTheRootOnce) {
  testing::FixtureTree tree;
  RaplCollector collector(tree.Path("sys"));
  // Written after construction and before the scrapes start, so the overlapping scrapes all meet a
  // collector that has not found its root yet and may try to find it at the same time.
  WriteZones(tree, {"package-0", "core"}, "sys/");
  tree.WriteFile("sys/class/powercap/intel-rapl:0/enabled", "1\n");
  const std::string dir = tree.Path("sys/class/powercap/intel-rapl:");
  // Each scrape must give exactly this list, so a series that is doubled or lost while the root is
  // being found fails the test. The enabled flag keeps its rapl_zone label even when the energy
  // metrics are named per zone.
  const std::vector<std::string> expected = {
      R"(node_rapl_package_joules_total{index="0",path=")" + dir + R"(0"} 1)",
      R"(node_rapl_core_joules_total{index="0",path=")" + dir + R"(1"} 2)",
      R"(node_rapl_zone_enabled{index="0",path=")" + dir + R"(0",rapl_zone="package"} 1)",
  };
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
