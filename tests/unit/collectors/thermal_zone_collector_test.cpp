#include "collectors/thermal_zone_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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
  const std::string base = sys + "class/thermal/" + dir;
  tree.WriteFile(base + "/type", type + "\n");
  tree.WriteFile(base + "/policy", "step_wise\n");
  tree.WriteFile(base + "/temp", temp);
}

void WriteCoolingDevice(const testing::FixtureTree& tree, const std::string& dir,
                        const std::string& type, const std::string& cur, const std::string& max,
                        const std::string& sys = "") {
  const std::string base = sys + "class/thermal/" + dir;
  tree.WriteFile(base + "/type", type + "\n");
  tree.WriteFile(base + "/cur_state", cur + "\n");
  tree.WriteFile(base + "/max_state", max + "\n");
}

constexpr auto Collect = &testing::CollectLinesOf<ThermalZoneCollector, std::string>;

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
    EXPECT_THAT(Collect(tree.Root()), ElementsAre(c.line)) << c.temp;
  }
}

TEST(ThermalZoneCollectorTest, ZonesComeInByteOrderOfTheirNames) {
  testing::FixtureTree tree;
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
  const struct {
    std::string name;
    std::string removedFile;  // in thermal_zone1
    std::string file;         // in thermal_zone1, written or failed
    std::string content;
    int errnum;
    Stage stage;
    std::string failed;  // the file named by the failure; empty: zone served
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
    for (const char* zone : {"0", "1", "2"}) {
      WriteZone(tree, std::string("thermal_zone") + zone, "acpitz", "30000");
    }
    WriteCoolingDevice(tree, "cooling_device0", "Processor", "0", "3");
    if (!c.removedFile.empty()) tree.Remove("class/thermal/thermal_zone1/" + c.removedFile);
    std::optional<ScopedFileFault> fault;
    if (!c.file.empty()) {
      const std::string path = tree.Path("class/thermal/thermal_zone1/" + c.file);
      if (!c.content.empty()) tree.WriteFile("class/thermal/thermal_zone1/" + c.file, c.content);
      if (c.errnum != 0) fault.emplace(path, c.errnum, c.stage);
    }

    std::vector<std::string> expected;
    for (const char* zone : {"0", "1", "2"}) {
      if (!c.failed.empty() && std::string(zone) == "1") continue;
      expected.push_back(R"(node_thermal_zone_temp{type="acpitz",zone=")" + std::string(zone) +
                         R"("} 30)");
    }
    expected.push_back(R"(node_cooling_device_cur_state{name="0",type="Processor"} 0)");
    expected.push_back(R"(node_cooling_device_max_state{name="0",type="Processor"} 3)");
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Lines(), expected);
    if (c.failed.empty()) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(),
                HasSubstr(tree.Path("class/thermal/thermal_zone1/" + c.failed)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.failedErrno);
  }
}

TEST(ThermalZoneCollectorTest, CoolingDeviceReportsCurrentThenMaximumState) {
  testing::FixtureTree tree;
  WriteCoolingDevice(tree, "cooling_device3", "Processor", "0", "10");
  EXPECT_THAT(Collect(tree.Root()),
              ElementsAre(R"(node_cooling_device_cur_state{name="3",type="Processor"} 0)",
                          R"(node_cooling_device_max_state{name="3",type="Processor"} 10)"));
}

TEST(ThermalZoneCollectorTest, AFailingCoolingDeviceIsLeftOutAlone) {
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
    if (!c.content.empty()) tree.WriteFile("class/thermal/cooling_device1/" + c.file, c.content);
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(path, c.errnum, c.stage);
    testing::CollectingSink sink;
    ThermalZoneCollector(tree.Root()).Collect(sink);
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
  const std::string kept(124, 'a');
  WriteZone(tree, "thermal_zone0", kept + "    tail", "1000");
  const auto zones = ReadThermalZones(tree.Root());
  ASSERT_EQ(zones.size(), 1u);
  ASSERT_TRUE(zones[0].has_value() && zones[0]->has_value());
  EXPECT_EQ((*zones[0])->type, kept);
}

TEST(ThermalZoneCollectorTest, ZoneRecordCarriesPolicyModeAndPassive) {
  testing::FixtureTree tree;
  const struct {
    std::string mode;
    std::optional<bool> parsed;
  } modes[] = {{"enabled", true}, {"disabled", false}, {"auto", std::nullopt}};
  for (int i = 0; i < 3; ++i) {
    const std::string dir = "thermal_zone" + std::to_string(i);
    WriteZone(tree, dir, "acpitz", "1000");
    tree.WriteFile("class/thermal/" + dir + "/mode", modes[i].mode + "\n");
  }
  tree.WriteFile("class/thermal/thermal_zone0/passive", "95000\n");
  const auto zones = ReadThermalZones(tree.Root());
  std::vector<ThermalZone> read;
  for (const auto& zone : zones) {
    ASSERT_TRUE(zone.has_value() && zone->has_value());
    read.push_back(**zone);
  }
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
  EXPECT_EQ(zones[0].error().Message(), tree.Path("class/thermal/thermal_zone0/temp") +
                                            R"(: strconv.ParseInt: parsing "hot": invalid syntax)");
}

TEST(ThermalZoneCollectorTest, MissingClassOrRootEmitsNothingUntilTheRootAppears) {
  testing::FixtureTree tree;
  EXPECT_THAT(Collect(tree.Root()), IsEmpty());

  ThermalZoneCollector collector(tree.Path("sys"));
  testing::CollectingSink before;
  collector.Collect(before);
  EXPECT_THAT(before.Lines(), IsEmpty());

  WriteZone(tree, "thermal_zone0", "acpitz", "27800", "sys/");
  testing::CollectingSink after;
  collector.Collect(after);
  EXPECT_THAT(after.Lines(), ElementsAre(R"(node_thermal_zone_temp{type="acpitz",zone="0"} 27.8)"));
}

TEST(ThermalZoneCollectorConcurrencyTest, OverlappingScrapesSeeTheSameSamples) {
  testing::FixtureTree tree;
  ThermalZoneCollector collector(tree.Path("sys"));
  WriteZone(tree, "thermal_zone0", "acpitz", "27800", "sys/");
  WriteCoolingDevice(tree, "cooling_device0", "Processor", "0", "10", "sys/");
  const std::vector<std::string> expected = {
      R"(node_thermal_zone_temp{type="acpitz",zone="0"} 27.8)",
      R"(node_cooling_device_cur_state{name="0",type="Processor"} 0)",
      R"(node_cooling_device_max_state{name="0",type="Processor"} 10)",
  };
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), expected);
  }
}

}  // namespace
}  // namespace quillmon::collectors
