/*
 * Runs ThermalZoneCollector, and in three tests ReadThermalZones directly, against a sysfs tree
 * written by the test, and checks the series, their order and the failures reported. The usual
 * path is to write class/thermal folders, break one file by content, removal or an injected errno,
 * call Collect, and compare the sink's Lines() and dropped. Files have to be written before the
 * fault is set, and the fault has to outlive the Collect call. The expected lists rely on a fixed
 * grouping: zone temperatures, then current and maximum cooling states, then trip points, then
 * transitions, then state times. A broken zone or device must vanish as a whole and add one entry
 * to dropped, while its neighbours stay.
 */
#include "collectors/thermal_zone_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Stage = ScopedFileFault::Stage;

// `sys` is the sysfs root inside the tree: "" for the tree's own root.
void WriteZone(const testing::FixtureTree& tree, const std::string& dir, const std::string& type,
               const std::string& temp, const std::string& sys = "") {
  // The parts are joined without a separator, so a non-empty `sys` has to end in a slash: "sys/"
  // gives "sys/class/thermal/thermal_zone0".
  const std::string base = sys + "class/thermal/" + dir;
  tree.WriteFile(base + "/type", type + "\n");
  // No series shows the policy, but a zone without this file is dropped with ENOENT, so the helper
  // has to write it.
  tree.WriteFile(base + "/policy", "step_wise\n");
  // Written exactly as given, with no newline added, so that a test can choose the trailing
  // whitespace; both "30000" and "45000\n   " have to be accepted.
  tree.WriteFile(base + "/temp", temp);
}

// The states are passed as text, so a test can write values that are negative or not numbers at
// all. Statistics are not written here; tests that need the stats folder add it themselves.
void WriteCoolingDevice(const testing::FixtureTree& tree, const std::string& dir,
                        const std::string& type, const std::string& cur, const std::string& max,
                        const std::string& sys = "") {
  const std::string base = sys + "class/thermal/" + dir;
  tree.WriteFile(base + "/type", type + "\n");
  tree.WriteFile(base + "/cur_state", cur + "\n");
  tree.WriteFile(base + "/max_state", max + "\n");
}

// Shorthand for tests that compare lines alone: it builds the collector from a root path and
// returns the lines of one scrape. Tests that also check the failures use their own
// CollectingSink, since this result does not carry them.
constexpr auto Collect = &testing::CollectLinesOf<ThermalZoneCollector, std::string>;

// The integer in the file is divided by 1000 and printed without trailing zeros: 45123 becomes
// 45.123, while 45000 becomes 45.
TEST(ThermalZoneCollectorTest, TemperatureIsMillidegreesTrimmed) {
  const struct {
    std::string temp;
    std::string line;
  } cases[] = {
      {"45000\n", R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="0"} 45)"},
      {"45123\n", R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="0"} 45.123)"},
      {"-5000\n", R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="0"} -5)"},
      {"45000\n   ", R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="0"} 45)"},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    WriteZone(tree, "thermal_zone0", "x86_pkg_temp", c.temp);
    // ElementsAre with a single line also shows that the policy file, which WriteZone adds,
    // produces no series of its own.
    EXPECT_THAT(Collect(tree.Root()), ElementsAre(c.line)) << c.temp;
  }
}

TEST(ThermalZoneCollectorTest, ZonesComeInByteOrderOfTheirNames) {
  testing::FixtureTree tree;
  // Written out of order, so that a result in order of creation would fail. Byte order puts "10"
  // before "2" because '1' sorts before '2'; trip points, in contrast, are ordered by number.
  for (const char* zone : {"2", "10", "1", "0"}) {
    WriteZone(tree, std::string("thermal_zone") + zone, "acpitz", "30000");
  }
  // Not a zone: the pattern wants a digit after the prefix.
  WriteZone(tree, "thermal_zone_extra", "acpitz", "30000");
  EXPECT_THAT(Collect(tree.Root()),
              ElementsAre(R"(node_thermal_zone_temp{type="acpitz",zone="0"} 30)",
                          R"(node_thermal_zone_temp{type="acpitz",zone="1"} 30)",
                          R"(node_thermal_zone_temp{type="acpitz",zone="10"} 30)",
                          R"(node_thermal_zone_temp{type="acpitz",zone="2"} 30)"));
}

// Three zones and one cooling device; each case breaks the middle zone. A
// zone whose file fails is left out alone, and the failure names the file
// and keeps its errno; "mode" and "passive" are optional.
TEST(ThermalZoneCollectorTest, AFailingZoneIsLeftOutAlone) {
  // The optional files tell two kinds of failure apart. EACCES on opening mode or passive counts
  // as an absent file and the zone is served, but EIO on opening, or ENODATA or EIO on reading,
  // drops the zone.
  const struct {
    std::string name;
    std::string removedFile;  // in thermal_zone1
    std::string file;         // in thermal_zone1, written or failed
    std::string content;
    int errnum;
    // Has an effect only where errnum is not 0, as no fault is set up otherwise; the other rows
    // carry Stage::Read as a filler.
    Stage stage;
    std::string failed;  // the file named by the failure; empty: zone served
    // Kept apart from errnum because the two can differ: a removed file injects nothing yet must
    // report ENOENT. A value that does not parse reports 0, as no system call failed.
    int failedErrno;
  } cases[] = {
      {"no mode or passive", "", "", "", 0, Stage::Read, "", 0},
      {"passive present", "", "passive", "95000\n", 0, Stage::Read, "", 0},
      {"mode present", "", "mode", "enabled\n", 0, Stage::Read, "", 0},
      {"mode not permitted", "", "mode", "enabled\n", EACCES, Stage::Open, "", 0},
      {"passive not permitted", "", "passive", "0\n", EACCES, Stage::Open, "", 0},
      {"missing policy", "policy", "", "", 0, Stage::Read, "policy", ENOENT},
      {"missing type", "type", "", "", 0, Stage::Read, "type", ENOENT},
      {"missing temp", "temp", "", "", 0, Stage::Read, "temp", ENOENT},
      {"type without data", "", "type", "", ENODATA, Stage::Read, "type", ENODATA},
      {"mode without data", "", "mode", "enabled\n", ENODATA, Stage::Read, "mode", ENODATA},
      {"policy fails to open", "", "policy", "", EIO, Stage::Open, "policy", EIO},
      {"temp read fails", "", "temp", "", EIO, Stage::Read, "temp", EIO},
      {"passive fails to open", "", "passive", "0\n", EIO, Stage::Open, "passive", EIO},
      {"type read i/o error", "", "type", "", EIO, Stage::Read, "type", EIO},
      {"policy read would block", "", "policy", "", EAGAIN, Stage::Read, "policy", EAGAIN},
      {"mode read i/o error", "", "mode", "enabled\n", EIO, Stage::Read, "mode", EIO},
      {"temp not an integer", "", "temp", "warm\n", 0, Stage::Read, "temp", 0},
      {"temp hexadecimal", "", "temp", "0x10\n", 0, Stage::Read, "temp", 0},
      {"passive negative", "", "passive", "-1\n", 0, Stage::Read, "passive", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    // The broken zone has a healthy one on each side, so the test shows that the scan goes on
    // after a failure as well as that earlier results are kept.
    for (const char* zone : {"0", "1", "2"}) {
      WriteZone(tree, std::string("thermal_zone") + zone, "acpitz", "30000");
    }
    WriteCoolingDevice(tree, "cooling_device0", "Processor", "0", "3");
    if (!c.removedFile.empty()) tree.Remove("class/thermal/thermal_zone1/" + c.removedFile);
    // Declared outside the if, so that the fault stays in force until the end of this iteration
    // and covers the Collect call below.
    std::optional<ScopedFileFault> fault;
    if (!c.file.empty()) {
      const std::string path = tree.Path("class/thermal/thermal_zone1/" + c.file);
      // An empty content leaves the file as WriteZone wrote it, which suits type, policy and temp.
      // WriteZone does not create mode or passive, so rows that fault those have to supply
      // content.
      if (!c.content.empty()) tree.WriteFile("class/thermal/thermal_zone1/" + c.file, c.content);
      if (c.errnum != 0) fault.emplace(path, c.errnum, c.stage);
    }

    std::vector<std::string> expected;
    for (const char* zone : {"0", "1", "2"}) {
      // Zone 1 is left out of the list only when a failure is expected. In the served rows its
      // line is the same as its neighbours', because mode and passive add no series: a passive of
      // 95000 appears nowhere.
      if (!c.failed.empty() && std::string(zone) == "1") continue;
      expected.push_back(R"(node_thermal_zone_temp{type="acpitz",zone=")" + std::string(zone) +
                         R"("} 30)");
    }
    // The cooling device comes after the zones and has to be served in full even when a zone has
    // failed.
    expected.push_back(R"(node_cooling_device_cur_state{name="0",type="Processor"} 0)");
    expected.push_back(R"(node_cooling_device_max_state{name="0",type="Processor"} 3)");
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Lines(), expected);
    if (c.failed.empty()) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    // ASSERT rather than EXPECT, because the next checks index dropped[0]. The exact count also
    // shows that one broken file is reported once.
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(),
                HasSubstr(tree.Path("class/thermal/thermal_zone1/" + c.failed)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.failedErrno);
  }
}

TEST(ThermalZoneCollectorTest, CoolingDeviceReportsCurrentThenMaximumState) {
  testing::FixtureTree tree;
  // The name label is the number after "cooling_device". States are plain levels and are not
  // scaled as temperatures are, so 10 stays 10.
  WriteCoolingDevice(tree, "cooling_device3", "Processor", "0", "10");
  EXPECT_THAT(Collect(tree.Root()),
              ElementsAre(R"(node_cooling_device_cur_state{name="3",type="Processor"} 0)",
                          R"(node_cooling_device_max_state{name="3",type="Processor"} 10)"));
}

TEST(ThermalZoneCollectorTest, AFailingCoolingDeviceIsLeftOutAlone) {
  // There is no separate column for the expected errno: errnum is both what is injected and what
  // must be reported. The rows with bad content have 0 for both. A cur_state that is missing is a
  // failure here and not an optional file.
  const struct {
    std::string name;
    std::string file;  // in cooling_device1
    std::string content;
    int errnum;
    Stage stage;
  } cases[] = {
      {"cur_state missing", "cur_state", "", ENOENT, Stage::Open},
      {"cur_state unreadable", "cur_state", "", EIO, Stage::Read},
      {"type without data", "type", "", ENODATA, Stage::Read},
      {"max_state not a number", "max_state", "ten\n", 0, Stage::Read},
      {"cur_state not decimal", "cur_state", "0x1\n", 0, Stage::Read},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteZone(tree, "thermal_zone0", "x86_pkg_temp", "51000");
    WriteCoolingDevice(tree, "cooling_device0", "Processor", "1", "3");
    WriteCoolingDevice(tree, "cooling_device1", "intel_powerclamp", "-1", "50");
    WriteCoolingDevice(tree, "cooling_device2", "Fan", "0", "1");
    const std::string path = tree.Path("class/thermal/cooling_device1/" + c.file);
    // Has to follow WriteCoolingDevice, whose content it overwrites.
    if (!c.content.empty()) tree.WriteFile("class/thermal/cooling_device1/" + c.file, c.content);
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(path, c.errnum, c.stage);
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
    // Device 1 disappears completely, even when its cur_state is fine and only type or max_state
    // is broken; there is no half-served device.
    EXPECT_THAT(sink.Lines(),
                ElementsAre(R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="0"} 51)",
                            R"(node_cooling_device_cur_state{name="0",type="Processor"} 1)",
                            R"(node_cooling_device_max_state{name="0",type="Processor"} 3)",
                            R"(node_cooling_device_cur_state{name="2",type="Fan"} 0)",
                            R"(node_cooling_device_max_state{name="2",type="Fan"} 1)"));
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(path));
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
  }
}

TEST(ThermalZoneCollectorTest, TypeIsCutAt128BytesBeforeTrimming) {
  testing::FixtureTree tree;
  // 124 letters and four spaces make exactly 128 bytes, so the cut falls just before "tail" and
  // trimming then removes the spaces. Trimming first would leave those spaces at the end of the
  // cut text, and the comparison would fail.
  const std::string kept(124, 'a');
  WriteZone(tree, "thermal_zone0", kept + "    tail", "1000");
  const auto zones = ReadThermalZones(tree.Root());
  ASSERT_EQ(zones.size(), 1u);
  // A result has two layers: the outer one holds either a value or an error, and the inner one may
  // be empty. Both have to be checked before the double dereference below.
  ASSERT_TRUE(zones[0].has_value() && zones[0]->has_value());
  EXPECT_EQ((*zones[0])->type, kept);
}

TEST(ThermalZoneCollectorTest, ZoneRecordCarriesPolicyModeAndPassive) {
  testing::FixtureTree tree;
  // A mode other than "enabled" or "disabled" is not an error: "auto" gives an empty optional, and
  // the zone is still read.
  const struct {
    std::string mode;
    std::optional<bool> parsed;
  } modes[] = {{"enabled", true}, {"disabled", false}, {"auto", std::nullopt}};
  for (int i = 0; i < 3; ++i) {
    const std::string dir = "thermal_zone" + std::to_string(i);
    WriteZone(tree, dir, "acpitz", "1000");
    tree.WriteFile("class/thermal/" + dir + "/mode", modes[i].mode + "\n");
  }
  // Only zone 0 gets this file, so the other two records must show an empty optional rather than
  // 0.
  tree.WriteFile("class/thermal/thermal_zone0/passive", "95000\n");
  const auto zones = ReadThermalZones(tree.Root());
  std::vector<ThermalZone> read;
  for (const auto& zone : zones) {
    ASSERT_TRUE(zone.has_value() && zone->has_value());
    read.push_back(**zone);
  }
  // Whole records are compared, in the order number, type, temperature, policy, mode, passive. The
  // temperatures are still in millidegrees here; the division by 1000 happens only on the way to
  // the series.
  EXPECT_EQ(read, (std::vector<ThermalZone>{
                      {"0", "acpitz", 1000, "step_wise", modes[0].parsed, 95000},
                      {"1", "acpitz", 1000, "step_wise", modes[1].parsed, std::nullopt},
                      {"2", "acpitz", 1000, "step_wise", modes[2].parsed, std::nullopt},
                  }));
}

TEST(ThermalZoneCollectorTest, ZoneErrorsKeepTheirKindAndNameTheFile) {
  testing::FixtureTree tree;
  WriteZone(tree, "thermal_zone0", "acpitz", "hot\n");
  const auto zones = ReadThermalZones(tree.Root());
  ASSERT_EQ(zones.size(), 1u);
  ASSERT_FALSE(zones[0].has_value());
  EXPECT_EQ(zones[0].error().Kind(), ErrorKind::NumberFormat);
  // The full text is compared, so both the path prefix and the wording after it are fixed. The
  // quoted value is the trimmed one: "hot" without the newline that the file holds.
  EXPECT_EQ(zones[0].error().Message(), tree.Path("class/thermal/thermal_zone0/temp") +
                                            R"(: strconv.ParseInt: parsing "hot": invalid syntax)");
}

TEST(ThermalZoneCollectorTest, MissingClassOrRootEmitsNothingUntilTheRootAppears) {
  testing::FixtureTree tree;
  EXPECT_THAT(Collect(tree.Root()), IsEmpty());

  // Built while its root does not exist yet, and used again after the files appear. A collector
  // that looked for its folders once, in its constructor or first scrape, would fail the second
  // half of this test.
  ThermalZoneCollector collector(tree.Path("sys"));
  testing::CollectingSink before;
  collector.Collect(before);
  EXPECT_THAT(before.Lines(), IsEmpty());

  WriteZone(tree, "thermal_zone0", "acpitz", "27800", "sys/");
  testing::CollectingSink after;
  collector.Collect(after);
  EXPECT_THAT(after.Lines(), ElementsAre(R"(node_thermal_zone_temp{type="acpitz",zone="0"} 27.8)"));
}

// Trip points, from trip_point_<n>_temp (millidegrees) and _type, after the
// ABI's ACPI example and the types the kernel writes.
TEST(ThermalZoneCollectorTest, TripPointsFollowTheZoneInIndexOrder) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // Builds one expected trip line. The zone and type labels are fixed, since the case files all go
  // into thermal_zone1, of type "acpitz".
  const auto trip = [](const std::string& n, const std::string& type, const std::string& value) {
    return R"(node_thermal_zone_trip_point_celsius{trip=")" + n + R"(",trip_type=")" + type +
           R"(",type="acpitz",zone="1"} )" + value;
  };
  // A few rows turn on one detail. Invalid UTF-8 in a type, the byte ff, is replaced by U+FFFD (ef
  // bf bd). A type file with just a newline gives an empty label and still counts as present. The
  // "+1" trip has both of its files, so it is left out purely because its number is not all
  // digits.
  const struct {
    std::string name;
    Files files;  // in thermal_zone1
    // In numeric order: trips written as 10, 2, 0 are expected as 0, 2, 10, where byte order would
    // give 0, 10, 2.
    std::vector<std::string> trips;
  } cases[] = {
      {"the ABI's ACPI zone",
       {{"trip_point_0_temp", "100000\n"},
        {"trip_point_0_type", "critical\n"},
        {"trip_point_1_temp", "80000\n"},
        {"trip_point_1_type", "passive\n"},
        {"trip_point_2_temp", "70000\n"},
        {"trip_point_2_type", "active0\n"},
        {"trip_point_3_temp", "60000\n"},
        {"trip_point_3_type", "active1\n"}},
       {trip("0", "critical", "100"), trip("1", "passive", "80"), trip("2", "active0", "70"),
        trip("3", "active1", "60")}},
      {"numbers in numeric order",
       {{"trip_point_10_temp", "90500\n"},
        {"trip_point_10_type", "hot\n"},
        {"trip_point_2_temp", "-5000\n"},
        {"trip_point_2_type", "active\n"},
        {"trip_point_0_temp", "0\n"},
        {"trip_point_0_type", "passive\n"}},
       {trip("0", "passive", "0"), trip("2", "active", "-5"), trip("10", "hot", "90.5")}},
      {"odd types as written",
       {{"trip_point_0_temp", "95000\n"},
        {"trip_point_0_type", "unknown\n"},
        {"trip_point_1_temp", "96000\n"},
        {"trip_point_1_type", "ho\xfft\n"},
        {"trip_point_2_temp", "97000\n"},
        {"trip_point_2_type", "\n"}},
       {trip("0", "unknown", "95"), trip("1", "ho\xef\xbf\xbdt", "96"), trip("2", "", "97")}},
      {"the kernel's invalid temperature is a disabled trip",
       {{"trip_point_0_temp", "-274000\n"},
        {"trip_point_0_type", "passive\n"},
        {"trip_point_1_temp", "105000\n"},
        {"trip_point_1_type", "critical\n"}},
       {trip("1", "critical", "105")}},
      {"a trip needs both files",
       {{"trip_point_0_temp", "105000\n"},
        {"trip_point_1_type", "critical\n"},
        {"trip_point_2_temp", "99000\n"},
        {"trip_point_2_type", "hot\n"}},
       {trip("2", "hot", "99")}},
      {"other names are no trips",
       {{"trip_point_0_hyst", "2000\n"},
        {"trip_point__temp", "1000\n"},
        {"trip_point_x_temp", "1000\n"},
        {"trip_point_1_temp_old", "1000\n"},
        {"trip_point_+1_temp", "1000\n"},
        {"trip_point_+1_type", "hot\n"}},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    // A zone without trips, which shows that trips are tied to their own zone and that a zone
    // without any is served normally.
    WriteZone(tree, "thermal_zone0", "x86_pkg_temp", "40000");
    WriteZone(tree, "thermal_zone1", "acpitz", "30000");
    for (const auto& [file, content] : c.files) {
      tree.WriteFile("class/thermal/thermal_zone1/" + file, content);
    }
    std::vector<std::string> expected = {
        R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="0"} 40)",
        R"(node_thermal_zone_temp{type="acpitz",zone="1"} 30)"};
    // Trips come after the temperatures of both zones, not directly after the temperature of their
    // own zone.
    expected.insert(expected.end(), c.trips.begin(), c.trips.end());
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Lines(), expected);
    // Lone files, disabled trips and foreign names are passed over silently: they must not count
    // as failures, or they would be reported on each scrape.
    EXPECT_THAT(sink.dropped, IsEmpty());
  }
}

// A trip file that is there but fails leaves out its zone alone; one that
// may not be read counts as absent, as the ABI makes both optional.
TEST(ThermalZoneCollectorTest, AFailingTripPointLeavesOutItsZoneAlone) {
  const struct {
    std::string name;
    std::string file;  // in thermal_zone1
    std::string content;
    int errnum;
    Stage stage;
    // False where the unreadable file counts as absent. The trip then lacks one of its two files
    // and is skipped, but the zone keeps its temperature.
    bool failed;
  } cases[] = {
      {"temp read error", "trip_point_0_temp", "100000\n", EIO, Stage::Read, true},
      {"temp without data", "trip_point_0_temp", "100000\n", ENODATA, Stage::Read, true},
      {"type read error", "trip_point_0_type", "critical\n", EIO, Stage::Read, true},
      {"temp not an integer", "trip_point_0_temp", "hot\n", 0, Stage::Read, true},
      {"temp not permitted", "trip_point_0_temp", "100000\n", EACCES, Stage::Open, false},
      {"type not permitted", "trip_point_0_type", "critical\n", EACCES, Stage::Open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    for (const char* zone : {"0", "1", "2"}) {
      const std::string dir = std::string("thermal_zone") + zone;
      WriteZone(tree, dir, "acpitz", "30000");
      tree.WriteFile("class/thermal/" + dir + "/trip_point_0_temp", "100000\n");
      tree.WriteFile("class/thermal/" + dir + "/trip_point_0_type", "critical\n");
    }
    const std::string file = "class/thermal/thermal_zone1/" + c.file;
    // In the rows with a fault this writes the same content again, so the injected errno is the
    // sole difference. Only "hot" really changes the file.
    tree.WriteFile(file, c.content);
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(file), c.errnum, c.stage);

    std::vector<std::string> temps;
    std::vector<std::string> trips;
    for (const char* zone : {"0", "1", "2"}) {
      // A failed trip file costs zone 1 its temperature too, so it appears in neither list.
      if (std::string(zone) == "1" && c.failed) continue;
      temps.push_back(R"(node_thermal_zone_temp{type="acpitz",zone=")" + std::string(zone) +
                      R"("} 30)");
      // Reached for zone 1 only when the file was not permitted: its temperature was added above,
      // but its trip is missing.
      if (std::string(zone) == "1") continue;
      trips.push_back(
          R"(node_thermal_zone_trip_point_celsius{trip="0",trip_type="critical",type="acpitz",zone=")" +
          std::string(zone) + R"("} 100)");
    }
    // The expected order for a served zone 1 is thus the temperatures of 0, 1, 2 followed by the
    // trips of 0 and 2.
    temps.insert(temps.end(), trips.begin(), trips.end());
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Lines(), temps);
    if (!c.failed) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path(file)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
  }
}

// stats/total_trans ("%u") and stats/time_in_state_ms (a "state<n>\t<ms>"
// line per state) of one cooling device; the kernel keeps them only with
// CONFIG_THERMAL_STATISTICS, and answers with empty files while it holds
// none.
TEST(ThermalZoneCollectorTest, CoolingDeviceStatisticsWhereTheKernelKeepsThem) {
  const std::string cur = R"(node_cooling_device_cur_state{name="0",type="Fan"} 1)";
  const std::string max = R"(node_cooling_device_max_state{name="0",type="Fan"} 2)";
  const auto trans = [](const std::string& value) {
    return R"(node_cooling_device_transitions_total{name="0",type="Fan"} )" + value;
  };
  // The kernel's milliseconds are expected as seconds: 120500 becomes 120.5, and 10 becomes 0.01.
  const auto state = [](const std::string& n, const std::string& value) {
    return R"(node_cooling_device_state_seconds_total{name="0",state=")" + n + R"(",type="Fan"} )" +
           value;
  };
  // The cut line, "state1\t12", has no newline, so its 12 may be the start of a longer number. It
  // is ignored without a failure, and the complete line before it is kept, instead of 0.012
  // seconds being served for state 1.
  const struct {
    std::string name;
    // An empty optional means that the file is not written, while "" writes an empty file. Both
    // must give no series and no failure.
    std::optional<std::string> totalTrans;  // none: no file
    std::optional<std::string> timeInState;
    std::vector<std::string> stats;
  } cases[] = {
      {"no stats directory", std::nullopt, std::nullopt, {}},
      {"both files",
       "7\n",
       "state0\t120500\nstate1\t3000\nstate2\t0\n",
       {trans("7"), state("0", "120.5"), state("1", "3"), state("2", "0")}},
      {"the ABI's \"<state> <time>\"",
       "1\n",
       "state0 10\nstate1 20\n",
       {trans("1"), state("0", "0.01"), state("1", "0.02")}},
      {"empty while the kernel holds none", "", "", {}},
      {"transitions only", "0\n", std::nullopt, {trans("0")}},
      {"a last line cut at the end of the page",
       "2\n",
       "state0\t5000\nstate1\t12",
       {trans("2"), state("0", "5")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteCoolingDevice(tree, "cooling_device0", "Fan", "1", "2");
    const std::string stats = "class/thermal/cooling_device0/stats/";
    if (c.totalTrans) tree.WriteFile(stats + "total_trans", *c.totalTrans);
    if (c.timeInState) tree.WriteFile(stats + "time_in_state_ms", *c.timeInState);
    std::vector<std::string> expected = {cur, max};
    expected.insert(expected.end(), c.stats.begin(), c.stats.end());
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Lines(), expected);
    EXPECT_THAT(sink.dropped, IsEmpty());
  }
}

// The time in each state is read only for the types the filter keeps; the
// transitions of every device are served.
TEST(ThermalZoneCollectorTest, StateTimesOnlyForTheChosenTypes) {
  testing::FixtureTree tree;
  for (const auto& [dir, type] :
       {std::pair{"cooling_device0", "Processor"}, std::pair{"cooling_device1", "Fan"}}) {
    WriteCoolingDevice(tree, dir, type, "0", "1");
    const std::string stats = std::string("class/thermal/") + dir + "/stats/";
    tree.WriteFile(stats + "total_trans", "3\n");
    tree.WriteFile(stats + "time_in_state_ms", "state0\t1000\nstate1\t2000\n");
  }
  // The expected lines below depend on this default leaving out Processor and keeping Fan; a
  // change to it has to be matched here.
  auto filter = DeviceFilter::New("", kDefaultStateTimeExcludedTypes);
  ASSERT_TRUE(filter.has_value());
  // Serves as a probe: were the Processor's times opened in spite of the filter, the attempt would
  // be counted and the EIO would drop the device.
  const ScopedFileFault processorTimes(
      tree.Path("class/thermal/cooling_device0/stats/time_in_state_ms"), EIO, Stage::Open);
  testing::CollectingSink sink;
  ThermalZoneCollector(tree.Root(), {}, nullptr, *filter).Collect(sink);
  EXPECT_THAT(
      sink.Lines(),
      ElementsAre(R"(node_cooling_device_cur_state{name="0",type="Processor"} 0)",
                  R"(node_cooling_device_max_state{name="0",type="Processor"} 1)",
                  R"(node_cooling_device_cur_state{name="1",type="Fan"} 0)",
                  R"(node_cooling_device_max_state{name="1",type="Fan"} 1)",
                  R"(node_cooling_device_transitions_total{name="0",type="Processor"} 3)",
                  R"(node_cooling_device_transitions_total{name="1",type="Fan"} 3)",
                  R"(node_cooling_device_state_seconds_total{name="1",state="0",type="Fan"} 1)",
                  R"(node_cooling_device_state_seconds_total{name="1",state="1",type="Fan"} 2)"));
  // Shows that filtering happens before the file is opened, and not by reading it and discarding
  // the result.
  EXPECT_EQ(processorTimes.Attempts(), 0);
  EXPECT_THAT(sink.dropped, IsEmpty());
  // Guards the indexing below. By the order above, sample 4 is the first transitions series and
  // sample 6 the first state time; both have to be counters.
  ASSERT_EQ(sink.samples.size(), 8u);
  EXPECT_EQ(sink.samples[4].Desc()->Kind(), metrics::MetricKind::Counter);
  EXPECT_EQ(sink.samples[6].Desc()->Kind(), metrics::MetricKind::Counter);
}

// The stats directory is optional, but once there its files are the
// device's own (the ABI marks them required): one that fails or does not
// parse leaves out the whole device, as a failing cur_state does, so a
// served device is never one whose statistics silently went missing.
TEST(ThermalZoneCollectorTest, AFailingStatsFileLeavesOutItsDeviceAlone) {
  // The row "state0\n" must fail although a cut last line is ignored elsewhere: here the newline
  // shows that the line is complete, so the missing time is an error.
  const struct {
    std::string name;
    std::string file;  // in cooling_device1/stats
    std::string content;
    int errnum;
    Stage stage;
    bool failed;
  } cases[] = {
      {"total_trans read error", "total_trans", "5\n", EIO, Stage::Read, true},
      {"time_in_state_ms read error", "time_in_state_ms", "state0\t1\n", EIO, Stage::Read, true},
      {"total_trans would block", "total_trans", "5\n", EAGAIN, Stage::Read, true},
      {"total_trans not a number", "total_trans", "many\n", 0, Stage::Read, true},
      {"total_trans negative", "total_trans", "-1\n", 0, Stage::Read, true},
      {"a line without its time", "time_in_state_ms", "state0\n", 0, Stage::Read, true},
      {"a state that is not a number", "time_in_state_ms", "stateX\t5\n", 0, Stage::Read, true},
      {"a line of another kind", "time_in_state_ms", "level0\t5\n", 0, Stage::Read, true},
      {"a negative time", "time_in_state_ms", "state0\t-5\n", 0, Stage::Read, true},
      {"total_trans not permitted", "total_trans", "5\n", EACCES, Stage::Open, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    for (const char* device : {"0", "1", "2"}) {
      const std::string dir = std::string("cooling_device") + device;
      // With these files a healthy device gives four series: current state, maximum state,
      // transitions and the time in state 0. The counts below rest on that.
      WriteCoolingDevice(tree, dir, "Fan", "0", "1");
      tree.WriteFile("class/thermal/" + dir + "/stats/total_trans", "5\n");
      tree.WriteFile("class/thermal/" + dir + "/stats/time_in_state_ms", "state0\t1000\n");
    }
    const std::string file = "class/thermal/cooling_device1/stats/" + c.file;
    tree.WriteFile(file, c.content);
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(tree.Path(file), c.errnum, c.stage);
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);

    const auto lines = sink.Lines();
    // Counts the lines of one device by its first label. The opening brace ties the match to the
    // name label at the start, and the closing quote keeps "1" from also matching "10".
    const auto ofDevice = [&](const std::string& name) {
      return std::ranges::count_if(
          lines, [&](const std::string& line) { return line.contains("{name=\"" + name + "\""); });
    };
    EXPECT_EQ(ofDevice("0"), 4);
    EXPECT_EQ(ofDevice("2"), 4);
    if (!c.failed) {
      // Without the transitions, the device keeps its other series.
      EXPECT_EQ(ofDevice("1"), 3);
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    // Current and maximum state must be gone as well, although their own files are fine.
    EXPECT_EQ(ofDevice("1"), 0);
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path(file)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
  }
}

TEST(ThermalZoneCollectorConcurrencyTest, OverlappingScrapesSeeTheSameSamples) {
  testing::FixtureTree tree;
  // The root does not exist at this point; the files are written afterwards, but before the
  // concurrent scrapes start, so all of them see a tree that no longer changes.
  ThermalZoneCollector collector(tree.Path("sys"));
  WriteZone(tree, "thermal_zone0", "acpitz", "27800", "sys/");
  WriteCoolingDevice(tree, "cooling_device0", "Processor", "0", "10", "sys/");
  tree.WriteFile("sys/class/thermal/thermal_zone0/trip_point_0_temp", "100000\n");
  tree.WriteFile("sys/class/thermal/thermal_zone0/trip_point_0_type", "critical\n");
  tree.WriteFile("sys/class/thermal/cooling_device0/stats/total_trans", "2\n");
  tree.WriteFile("sys/class/thermal/cooling_device0/stats/time_in_state_ms", "state0\t1500\n");
  // Has one series of each kind and shows the full grouping in one place. It is spelled out rather
  // than taken from a first scrape, so an error common to all scrapes would show too.
  const std::vector<std::string> expected = {
      R"(node_thermal_zone_temp{type="acpitz",zone="0"} 27.8)",
      R"(node_cooling_device_cur_state{name="0",type="Processor"} 0)",
      R"(node_cooling_device_max_state{name="0",type="Processor"} 10)",
      R"(node_thermal_zone_trip_point_celsius{trip="0",trip_type="critical",type="acpitz",zone="0"} 100)",
      R"(node_cooling_device_transitions_total{name="0",type="Processor"} 2)",
      R"(node_cooling_device_state_seconds_total{name="0",state="0",type="Processor"} 1.5)",
  };
  // The scrapes share one collector but have a sink each. State kept in the collector between or
  // during calls could mix their samples, so every sink must hold the full list in order.
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
