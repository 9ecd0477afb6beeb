/*
 * Runs the power supply collector over made-up sysfs trees and compares the lines, samples and
 * errors it gives. WriteSupply builds one supply in the device tree and links it from
 * class/power_supply, which is the path the collector's errors name. WriteBattery and WriteMains
 * make the two standard supplies, and kBatteryLines and kMainsLines hold what they must yield.
 * Failures of single files are staged with ScopedFileFault, which has to be alive while Collect
 * runs. A supply with a failure that cannot be ignored is left out as a whole, and its error lands
 * in sink.dropped.
 */
#include "collectors/power_supply_collector.h"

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

// Writes a supply the way the kernel lays it out: the class entry is a link
// into the device tree, next to links and folders the collector passes over.
void WriteSupply(const testing::FixtureTree& tree, const std::string& name,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  const std::string device = "devices/platform/" + name + "/power_supply/" + name;
  for (const auto& [file, content] : files) tree.WriteFile(device + "/" + file, content);
  tree.WriteFile(device + "/uevent", "POWER_SUPPLY_NAME=" + name + "\n");
  tree.WriteFile(device + "/power/runtime_status", "unsupported\n");
  // Leads from the supply back up to its parent device folder, so a walk that followed links to
  // folders would go round in a circle.
  tree.Symlink("../../../" + name, device + "/device");
  tree.Symlink("../../../../class/power_supply", device + "/subsystem");
  tree.Symlink("../../" + device, "class/power_supply/" + name);
}

void WriteBattery(const testing::FixtureTree& tree) {
  // The files touch several kinds of handling: voltage_avg is a valid number that yields no line,
  // temp is divided by 10 (250 becomes 25), and the blank serial_number gives no label.
  WriteSupply(tree, "BAT0",
              {{"capacity", "95\n"},
               {"energy_now", "45000000\n"},
               {"voltage_now", "12000000\n"},
               {"voltage_avg", "11990000\n"},
               {"temp", "250\n"},
               {"status", "Discharging\n"},
               {"type", "Battery\n"},
               {"technology", "Li-ion\n"},
               {"serial_number", "\n"}});
}

void WriteMains(const testing::FixtureTree& tree) {
  WriteSupply(tree, "AC", {{"online", "1\n"}, {"type", "Mains\n"}});
}

// Names one instance of the helper, so that a test can write Collect(root) and get the lines of a
// collector made for that root.
constexpr auto Collect = &testing::CollectLinesOf<PowerSupplyCollector, std::string>;

const std::vector<std::string> kMainsLines = {
    R"(node_power_supply_online{power_supply="AC"} 1)",
    R"(node_power_supply_info{power_supply="AC",type="Mains"} 1)",
};

// Numbers follow the collector's own order, not the alphabet: voltage comes before temp. The info
// line closes the supply.
const std::vector<std::string> kBatteryLines = {
    R"(node_power_supply_capacity{power_supply="BAT0"} 95)",
    R"(node_power_supply_energy_watthour{power_supply="BAT0"} 45)",
    R"(node_power_supply_voltage_volt{power_supply="BAT0"} 12)",
    R"(node_power_supply_temp_celsius{power_supply="BAT0"} 25)",
    R"(node_power_supply_info{power_supply="BAT0",status="Discharging",technology="Li-ion",type="Battery"} 1)",
};

// Takes a by value, so appending leaves the shared constants untouched.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PowerSupplyCollectorTest, BatteryAndMainsAdapter) {
  testing::FixtureTree tree;
  WriteBattery(tree);
  WriteMains(tree);
  // AC comes first although the battery is written first, so the order does not follow creation.
  EXPECT_EQ(Collect(tree.Root()), Concat(kMainsLines, kBatteryLines));

  PowerSupplyCollector collector(tree.Root());
  testing::CollectingSink sink;
  collector.Collect(sink);
  const auto info = sink.Named("node_power_supply_info");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0].Desc()->Help(), "info of /sys/class/power_supply/<power_supply>.");
  const auto capacity = sink.Named("node_power_supply_capacity");
  ASSERT_EQ(capacity.size(), 1u);
  EXPECT_EQ(capacity[0].Desc()->Help(),
            "capacity value of /sys/class/power_supply/<power_supply>.");
  EXPECT_EQ(capacity[0].Desc()->Kind(), metrics::MetricKind::Gauge);
}

TEST(PowerSupplyCollectorTest, NumbersTakeTheirBaseFromThePrefixAndScaleByGroup) {
  // The prefix picks the base: 0x10 is 16, 010 is octal 8 and 0b11 is 3; underscores between
  // digits are allowed, so 1_000 is 1000. Scaling keeps the sign: -2500000 divided by 1e6 is -2.5,
  // and -55 divided by 10 is -5.5.
  const struct {
    std::string file;
    std::string content;
    std::string line;
  } cases[] = {
      {"current_now", "1500000\n", R"(node_power_supply_current_ampere{power_supply="X"} 1.5)"},
      {"time_to_empty_now", "3600\n",
       R"(node_power_supply_time_to_empty_seconds{power_supply="X"} 3600)"},
      {"capacity", "0x10\n", R"(node_power_supply_capacity{power_supply="X"} 16)"},
      {"capacity", "010\n", R"(node_power_supply_capacity{power_supply="X"} 8)"},
      {"capacity", "0b11\n", R"(node_power_supply_capacity{power_supply="X"} 3)"},
      {"cycle_count", "1_000\n", R"(node_power_supply_cyclecount{power_supply="X"} 1000)"},
      {"power_now", "-2500000\n", R"(node_power_supply_power_watt{power_supply="X"} -2.5)"},
      {"temp_ambient", "-55\n", R"(node_power_supply_temp_ambient_celsius{power_supply="X"} -5.5)"},
  };
  for (const auto& c : cases) {
    testing::FixtureTree tree;
    WriteSupply(tree, "X", {{c.file, c.content}});
    // The info line appears even when the supply has no text attributes, with power_supply as its
    // one label.
    EXPECT_THAT(Collect(tree.Root()),
                ElementsAre(c.line, R"(node_power_supply_info{power_supply="X"} 1)"))
        << c.file << " " << c.content;
  }
}

// Every numeric attribute at once, each with its own value, so a property
// read from the wrong file or scaled by the wrong group shows.
TEST(PowerSupplyCollectorTest, EveryNumericAttributeMapsToItsProperty) {
  // The row order is part of the test, because samples are matched by index below. A new attribute
  // therefore has to be put where the collector emits it, not simply at the end.
  const struct {
    std::string property;
    std::string file;
    double divisor;
  } properties[] = {
      {"authentic", "authentic", 1},
      {"calibrate", "calibrate", 1},
      {"capacity", "capacity", 1},
      {"capacity_alert_max", "capacity_alert_max", 1},
      {"capacity_alert_min", "capacity_alert_min", 1},
      {"cyclecount", "cycle_count", 1},
      {"online", "online", 1},
      {"present", "present", 1},
      {"time_to_empty_seconds", "time_to_empty_now", 1},
      {"time_to_full_seconds", "time_to_full_now", 1},
      {"current_boot", "current_boot", 1e6},
      {"current_max", "current_max", 1e6},
      {"current_ampere", "current_now", 1e6},
      {"energy_empty", "energy_empty", 1e6},
      {"energy_empty_design", "energy_empty_design", 1e6},
      {"energy_full", "energy_full", 1e6},
      {"energy_full_design", "energy_full_design", 1e6},
      {"energy_watthour", "energy_now", 1e6},
      {"voltage_boot", "voltage_boot", 1e6},
      {"voltage_max", "voltage_max", 1e6},
      {"voltage_max_design", "voltage_max_design", 1e6},
      {"voltage_min", "voltage_min", 1e6},
      {"voltage_min_design", "voltage_min_design", 1e6},
      {"voltage_volt", "voltage_now", 1e6},
      {"voltage_ocv", "voltage_ocv", 1e6},
      {"charge_control_limit", "charge_control_limit", 1e6},
      {"charge_control_limit_max", "charge_control_limit_max", 1e6},
      {"charge_counter", "charge_counter", 1e6},
      {"charge_empty", "charge_empty", 1e6},
      {"charge_empty_design", "charge_empty_design", 1e6},
      {"charge_full", "charge_full", 1e6},
      {"charge_full_design", "charge_full_design", 1e6},
      {"charge_ampere", "charge_now", 1e6},
      {"charge_term_current", "charge_term_current", 1e6},
      {"constant_charge_current", "constant_charge_current", 1e6},
      {"constant_charge_current_max", "constant_charge_current_max", 1e6},
      {"constant_charge_voltage", "constant_charge_voltage", 1e6},
      {"constant_charge_voltage_max", "constant_charge_voltage_max", 1e6},
      {"precharge_current", "precharge_current", 1e6},
      {"input_current_limit", "input_current_limit", 1e6},
      {"power_watt", "power_now", 1e6},
      {"temp_celsius", "temp", 10},
      {"temp_alert_max_celsius", "temp_alert_max", 10},
      {"temp_alert_min_celsius", "temp_alert_min", 10},
      {"temp_ambient_celsius", "temp_ambient", 10},
      {"temp_ambient_max_celsius", "temp_ambient_max", 10},
      {"temp_ambient_min_celsius", "temp_ambient_min", 10},
      {"temp_max_celsius", "temp_max", 10},
      {"temp_min_celsius", "temp_min", 10},
  };
  // These hold valid numbers and still must give no sample.
  const std::string unreported[] = {"charge_avg", "current_avg",       "energy_avg",
                                    "power_avg",  "time_to_empty_avg", "time_to_full_avg",
                                    "voltage_avg"};
  const std::string texts[] = {"capacity_level", "charge_type", "health",        "manufacturer",
                               "model_name",     "scope",       "serial_number", "status",
                               "technology",     "type",        "usb_type"};

  std::vector<std::pair<std::string, std::string>> files;
  for (std::size_t i = 0; i < std::size(properties); ++i) {
    // The value is (row index + 1) * 1000000: current_boot, at index 10, holds 11000000 and must
    // come out as 11.
    files.emplace_back(properties[i].file, std::to_string((i + 1) * 1000000) + "\n");
  }
  for (const std::string& file : unreported) files.emplace_back(file, "7\n");
  for (const std::string& text : texts) files.emplace_back(text, text + "-text\n");
  testing::FixtureTree tree;
  WriteSupply(tree, "PSU", files);

  PowerSupplyCollector collector(tree.Root());
  testing::CollectingSink sink;
  collector.Collect(sink);
  // One sample per row and one more for info; an unreported file that gave a sample would break
  // this count.
  ASSERT_EQ(sink.samples.size(), std::size(properties) + 1);
  for (std::size_t i = 0; i < std::size(properties); ++i) {
    const auto& sample = sink.samples[i];
    ASSERT_TRUE(sample.Ok()) << sample.Err()->Message();
    EXPECT_EQ(sample.Desc()->Name(), "node_power_supply_" + properties[i].property);
    EXPECT_EQ(sample.Value(), static_cast<double>((i + 1) * 1000000) / properties[i].divisor)
        << properties[i].property;
  }
  std::vector<metrics::LabelPair> labels = {{"power_supply", "PSU"}};
  for (const std::string& text : texts) labels.push_back({text, text + "-text"});
  EXPECT_EQ(sink.Value("node_power_supply_info", labels), 1);
}

// BAT0 and AC; each case breaks one file of BAT0. A supply whose file fails
// is left out alone, and the failure names the file and keeps its errno;
// the AC adapter is served whatever happens to the battery.
TEST(PowerSupplyCollectorTest, OneBadFileDropsOnlyItsSupplyUnlessItIsIgnorable) {
  // The outcome depends on the errno and the stage together: ENODEV while reading is ignorable,
  // but ENODEV at open drops the supply. Parse errors drop it too, even for a number that is
  // otherwise unused such as voltage_avg, while text in the unknown file alarm does no harm. An
  // errnum of 0 means that no fault is staged and the content alone decides.
  const struct {
    std::string name;
    std::string file;
    std::string content;  // written when not empty
    int errnum;
    Stage stage;
    // True when BAT0 is still served; the file in question then adds no line of its own.
    bool reported;
  } cases[] = {
      {"capacity not an integer", "capacity", "full\n", 0, Stage::Read, false},
      {"capacity empty", "capacity", "\n", 0, Stage::Read, false},
      {"energy_now empty", "energy_now", "\n", 0, Stage::Read, false},
      {"unused number not an integer", "voltage_avg", "n/a\n", 0, Stage::Read, false},
      {"uevent not permitted", "uevent", "", EACCES, Stage::Open, false},
      {"uevent i/o error", "uevent", "", EIO, Stage::Read, false},
      {"status without data", "status", "", ENODATA, Stage::Read, false},
      {"status invalid", "status", "", EINVAL, Stage::Read, false},
      {"status would block", "status", "", EAGAIN, Stage::Read, false},
      {"no such device at open", "capacity_alert_min", "5\n", ENODEV, Stage::Open, false},
      {"unknown file with text", "alarm", "not a number\n", 0, Stage::Read, true},
      {"no such device", "capacity_alert_min", "5\n", ENODEV, Stage::Read, true},
      {"not supported", "capacity_alert_min", "5\n", EOPNOTSUPP, Stage::Read, true},
      {"vanished", "capacity_alert_min", "5\n", ENOENT, Stage::Open, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteBattery(tree);
    WriteMains(tree);
    if (!c.content.empty()) {
      // Written through the real folder, replacing BAT0's file or adding one it lacks, such as
      // capacity_alert_min.
      tree.WriteFile("devices/platform/BAT0/power_supply/BAT0/" + c.file, c.content);
    }
    // Declared inside the loop, so a fault ends with its case and cannot reach the next one.
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) {
      // The fault is keyed by the class path, the one the collector's errors name, not by the
      // device path the content went to.
      fault.emplace(tree.Path("class/power_supply/BAT0/" + c.file), c.errnum, c.stage);
    }
    testing::CollectingSink sink;
    PowerSupplyCollector(tree.Root()).Collect(sink);
    if (c.reported) {
      EXPECT_EQ(sink.Lines(), Concat(kMainsLines, kBatteryLines));
      EXPECT_THAT(sink.dropped, IsEmpty());
    } else {
      // Values from battery files that could be read are held back as well, so no half-read supply
      // shows up.
      EXPECT_EQ(sink.Lines(), kMainsLines);
      ASSERT_EQ(sink.dropped.size(), 1u);
      EXPECT_THAT(sink.dropped[0].Message(),
                  HasSubstr("\"" + tree.Path("class/power_supply/BAT0/" + c.file) + "\""));
      // Parse failures carry errno 0, which matches the errnum of the cases without a fault.
      EXPECT_EQ(sink.dropped[0].Errno(), c.errnum);
    }
    if (fault) {
      // Exactly one attempt: even EAGAIN is not retried.
      EXPECT_EQ(fault->Attempts(), 1);
    }
  }
}

TEST(PowerSupplyCollectorTest, LinksAndFoldersInsideASupplyAreNotRead) {
  testing::FixtureTree tree;
  WriteMains(tree);
  tree.WriteFile("elsewhere/garbage", "not a number\n");
  tree.Symlink("../../../../elsewhere/garbage", "devices/platform/AC/power_supply/AC/capacity");
  // The text is no number, but it sits in a folder below the supply, so it must neither add a line
  // nor drop the adapter.
  tree.WriteFile("devices/platform/AC/power_supply/AC/hwmon3/temp1_input", "x\n");
  EXPECT_EQ(Collect(tree.Root()), kMainsLines);
}

TEST(PowerSupplyCollectorTest, ReadingErrorsNameTheFile) {
  testing::FixtureTree tree;
  WriteMains(tree);
  const std::string uevent = tree.Path("class/power_supply/AC/uevent");
  // Collects afresh on each call, so it sees the fault or file content in force at that moment.
  // Unless exactly one supply was dropped, it returns a text that matches none of the expected
  // messages.
  const auto failure = [&] {
    testing::CollectingSink sink;
    PowerSupplyCollector(tree.Root()).Collect(sink);
    EXPECT_THAT(sink.samples, IsEmpty());
    return sink.dropped.size() == 1 ? sink.dropped[0].Message() : "no single failure";
  };
  {
    // The braces end this fault before the next one is set on the same file. An open failure
    // repeats the path after "open", while a read failure gives the bare error text.
    ScopedFileFault fault(uevent, EACCES, Stage::Open);
    EXPECT_EQ(failure(),
              "failed to read file \"" + uevent + "\": open " + uevent + ": permission denied");
  }
  {
    ScopedFileFault fault(uevent, EIO, Stage::Read);
    EXPECT_EQ(failure(), "failed to read file \"" + uevent + "\": input/output error");
  }
  // No fault is active any more, so uevent can be read again and the failure comes from online.
  tree.WriteFile("devices/platform/AC/power_supply/AC/online", "yes\n");
  const std::string online = tree.Path("class/power_supply/AC/online");
  EXPECT_EQ(failure(), "failed to parse file \"" + online +
                           R"(": strconv.ParseInt: parsing "yes": invalid syntax)");
}

TEST(PowerSupplyCollectorTest, InfoLabelsLeaveOutEmptyTextsAndRepairBadBytes) {
  testing::FixtureTree tree;
  // A text of blanks is trimmed to nothing and gives no label. Bytes that are not valid UTF-8
  // become U+FFFD, one for each run: the single \xff gives one, and so does the pair \xfe\xff.
  WriteSupply(tree, "BAT1",
              {{"serial_number", "  \n"},
               {"manufacturer", "AC\xffME\n"},
               {"model_name", "\xfe\xff\n"},
               {"status", "Full\n"}});
  EXPECT_THAT(
      Collect(tree.Root()),
      ElementsAre("node_power_supply_info{manufacturer=\"AC\uFFFDME\",model_name=\"\uFFFD\","
                  "power_supply=\"BAT1\",status=\"Full\"} 1"));
}

TEST(PowerSupplyCollectorTest, MissingClassOrRootEmitsNothing) {
  testing::FixtureTree tree;
  // Three ways to have no supplies: a root without the class folder, a root that does not exist,
  // and a root that is a plain file.
  EXPECT_THAT(Collect(tree.Root()), IsEmpty());
  EXPECT_THAT(Collect(tree.Path("no-sys")), IsEmpty());
  tree.WriteFile("file-sys", "");
  EXPECT_THAT(Collect(tree.Path("file-sys")), IsEmpty());
  // A class entry that leads nowhere (a supply removed while listed) is a
  // supply that is gone; the others stay.
  WriteMains(tree);
  tree.Symlink("../../nowhere", "class/power_supply/BAT9");
  EXPECT_EQ(Collect(tree.Root()), kMainsLines);
}

TEST(PowerSupplyCollectorConcurrencyTest, OverlappingScrapesSeeTheSameSamples) {
  testing::FixtureTree tree;
  WriteBattery(tree);
  WriteMains(tree);
  PowerSupplyCollector collector(tree.Root());
  // One collector is shared by overlapping calls, so scrapes that disturbed each other's state
  // would show as missing or mixed lines.
  for (const auto& sink : testing::CollectConcurrently(collector, 8, 1)) {
    EXPECT_EQ(sink.Lines(), Concat(kMainsLines, kBatteryLines));
  }
}

}  // namespace
}  // namespace quillmon::collectors
