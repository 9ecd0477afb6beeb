/*
 * Runs the hwmon collector against small sysfs trees built on disk and checks the metric lines it
 * emits. A test writes chip directories under sys/class/hwmon, directly or as links into
 * sys/devices, then collects into a CollectingSink and compares names, labels, values and order,
 * or the errors in its dropped list. Tests that need a tree per case create it themselves; the
 * others use the fixture's tree and helpers. The tree must be complete before Collect, the call
 * that reads it. Duplicate chips go through a Registry and Scrape instead, where the outcome is a
 * status and a body.
 */
#include "collectors/hwmon_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "collectors/hwmon_collector.h"
#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

using Files = std::vector<std::pair<std::string, std::string>>;

// GoogleTest builds a new fixture object for each TEST_F, so tests do not see each other's files.
// Within one test the tree persists: what one loop pass writes is still there in the next.
class HwmonCollectorTest : public ::testing::Test {
 protected:
  // Writes `files` into the directory `dir` of the tree.
  void WriteFiles(const std::string& dir, const Files& files) const {
    // Making the directory first means an empty `files` still leaves a directory behind.
    // UnreadableSensorFileIsLeftOutAfterOneRead calls this repeatedly for the same directory, so
    // an existing one has to be accepted.
    tree.MakeDir(dir);
    for (const auto& [name, content] : files) tree.WriteFile(dir + "/" + name, content);
  }

  // A chip laid out the way the kernel does it: the files in
  // devices/<devicePath>/hwmon/<hwmon>, a "device" link back to the device
  // and class/hwmon/<hwmon> linking to the chip directory.
  void DeviceChip(const std::string& devicePath, const std::string& hwmon,
                  const Files& files) const {
    // For "platform/coretemp.0" and "hwmon0" this is
    // "sys/devices/platform/coretemp.0/hwmon/hwmon0". The relative link targets below count on
    // this depth and have to change along with the layout.
    const std::string dir = "sys/devices/" + devicePath + "/hwmon/" + hwmon;
    WriteFiles(dir, files);
    // A relative target is resolved from the directory that holds the link. Three steps up from
    // platform/coretemp.0/hwmon/hwmon0 end at platform, and the last component, "coretemp.0",
    // leads back to the device. A devicePath without a slash also works: rfind gives npos, adding
    // 1 wraps to 0, and substr returns the whole string.
    tree.Symlink("../../../" + devicePath.substr(devicePath.rfind('/') + 1), dir + "/device");
    // substr(4) drops the leading "sys/", because two steps up from sys/class/hwmon already end at
    // sys. The target becomes "../../devices/platform/coretemp.0/hwmon/hwmon0".
    tree.Symlink("../../" + dir.substr(4), "sys/class/hwmon/" + hwmon);
  }

  // Creates a new collector per call, so no collector state can pass from one scrape to the next.
  // A test may change the tree and call this again, as MissingClassDirectoryReportsNothing does.
  testing::CollectingSink Collect() const {
    testing::CollectingSink sink;
    std::make_shared<HwmonCollector>(tree.Path("sys"))->Collect(sink);
    return sink;
  }

  testing::FixtureTree tree;
};

TEST_F(HwmonCollectorTest, CoretempChipReportsItsNameLabelAndTemperatures) {
  // The chip label joins the names of the device's parent directory and of the device itself, with
  // the dot turned into an underscore: platform/coretemp.0 gives platform_coretemp_0. Temperatures
  // are in thousandths of a degree, so 45000 becomes 45.
  DeviceChip("platform/coretemp.0", "hwmon0",
             {{"name", "coretemp\n"},
              {"temp1_input", "45000\n"},
              {"temp1_max", "80000\n"},
              {"temp1_crit_alarm", "0\n"},
              {"temp1_label", "Package id 0\n"},
              // Not sensor files of a reported type: left alone.
              {"Temp2_input", "50000\n"},
              {"volt1_input", "1200\n"},
              {"uevent", ""}});

  const auto sink = Collect();
  const auto lines = sink.Lines();
  EXPECT_THAT(
      lines,
      UnorderedElementsAre(
          R"(node_hwmon_chip_names{chip="platform_coretemp_0",chip_name="coretemp"} 1)",
          R"(node_hwmon_sensor_label{chip="platform_coretemp_0",label="Package id 0",sensor="temp1"} 1)",
          R"(node_hwmon_temp_celsius{chip="platform_coretemp_0",sensor="temp1"} 45)",
          R"(node_hwmon_temp_max_celsius{chip="platform_coretemp_0",sensor="temp1"} 80)",
          R"(node_hwmon_temp_crit_alarm_celsius{chip="platform_coretemp_0",sensor="temp1"} 0)"));
  // The unordered match above does not check that the chip-name annotation comes first, which
  // HwmonChipSettingsTest relies on. The ASSERT ends the test before front() is called on an empty
  // vector, which would be undefined behaviour.
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.front(), ::testing::StartsWith("node_hwmon_chip_names{"));

  const auto names = sink.Named("node_hwmon_chip_names");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].Desc()->Help(), "Annotation metric for human-readable chip names");
  const auto labels = sink.Named("node_hwmon_sensor_label");
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(labels[0].Desc()->Help(), "Label for given chip and sensor");
  const auto temps = sink.Named("node_hwmon_temp_crit_alarm_celsius");
  ASSERT_EQ(temps.size(), 1u);
  // The text in parentheses is the part of the file name after the sensor number: temp1_crit_alarm
  // gives "crit_alarm".
  EXPECT_EQ(temps[0].Desc()->Help(), "Hardware monitor for temperature (crit_alarm)");
  EXPECT_EQ(temps[0].Desc()->Kind(), metrics::MetricKind::Gauge);
}

TEST(HwmonChipNameTest, ChipNameComesFromDeviceThenNameFileThenDirectory) {
  const struct {
    const char* what;
    std::string entry;  // the chip's entry in class/hwmon
    std::function<void(const testing::FixtureTree&)> setUp;
    std::string chip;
    std::optional<std::string> chipType;
  } cases[] = {
      {"device link", "hwmon0",
       [](const auto& t) {
         // With a working device link the chip label is the parent's and the device's names,
         // colons kept and the dot replaced. The chip_name label still comes from the name file,
         // so the two labels have different sources here.
         t.MakeDir("sys/devices/pci0000:00/0000:00:18.3");
         t.Symlink(t.Path("sys/devices/pci0000:00/0000:00:18.3"), "sys/class/hwmon/hwmon0/device");
         t.WriteFile("sys/class/hwmon/hwmon0/name", "k10temp\n");
       },
       "pci0000:00_0000:00:18_3", "k10temp"},
      {"name file", "hwmon0",
       [](const auto& t) { t.WriteFile("sys/class/hwmon/hwmon0/name", "acpitz\n"); }, "acpitz",
       "acpitz"},
      {"dangling device link falls back to the name file", "hwmon0",
       [](const auto& t) {
         // Three steps up from sys/class/hwmon/hwmon0 is sys, so the link points to
         // sys/devices/gone, which this case does not create.
         t.Symlink("../../../devices/gone", "sys/class/hwmon/hwmon0/device");
         t.WriteFile("sys/class/hwmon/hwmon0/name", "acpitz\n");
       },
       "acpitz", "acpitz"},
      {"neither device nor name", "hwmon3",
       [](const auto& t) { t.MakeDir("sys/class/hwmon/hwmon3"); }, "hwmon3", std::nullopt},
      {"empty name file", "hwmon3",
       [](const auto& t) { t.WriteFile("sys/class/hwmon/hwmon3/name", ""); }, "hwmon3",
       std::nullopt},
      {"name that cleans to nothing", "hwmon3",
       [](const auto& t) { t.WriteFile("sys/class/hwmon/hwmon3/name", "--\n"); }, "hwmon3",
       std::nullopt},
      {"the resolved directory, not the listed entry", "hwmon3",
       [](const auto& t) {
         // Listed as hwmon3 but resolving to hwmon7. With neither a device link nor a name file,
         // the label is the last component of the resolved path.
         t.MakeDir("sys/devices/virtual/hwmon/hwmon7");
         t.Symlink("../../devices/virtual/hwmon/hwmon7", "sys/class/hwmon/hwmon3");
       },
       "hwmon7", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FixtureTree tree;
    c.setUp(tree);
    // Has to follow setUp: in the last case this path runs through the hwmon3 link and the file
    // lands in hwmon7, while written earlier it would need a real hwmon3 directory where the link
    // belongs. The reading of 1000 becomes 1, found under the chip label that was chosen.
    tree.WriteFile("sys/class/hwmon/" + c.entry + "/temp1_input", "1000\n");

    testing::CollectingSink sink;
    std::make_shared<HwmonCollector>(tree.Path("sys"))->Collect(sink);
    EXPECT_EQ(sink.Value("node_hwmon_temp_celsius", {{"chip", c.chip}, {"sensor", "temp1"}}), 1);
    const auto names = sink.Named("node_hwmon_chip_names");
    // A chip without a usable name gets no annotation at all, rather than one with an empty or
    // made-up chip_name. Its sensors are still reported, as the check above shows.
    if (c.chipType) {
      EXPECT_EQ(sink.Value("node_hwmon_chip_names", {{"chip", c.chip}, {"chip_name", *c.chipType}}),
                1);
    } else {
      EXPECT_THAT(names, IsEmpty());
    }
  }
}

TEST_F(HwmonCollectorTest, MilliAndMicroUnitsBecomeBaseUnits) {
  // Voltages are in thousandths, energy and power in millionths. in2 and in3 hold text that must
  // be rejected without affecting the other sensors of the chip.
  WriteFiles("sys/class/hwmon/hwmon0", {{"name", "ina3221\n"},
                                        {"in0_input", "3300\n"},
                                        {"in1_input", "1100\n"},
                                        {"in2_input", "n/a\n"},
                                        {"in3_input", " 1200\n"},
                                        {"energy1_input", "1500000\n"},
                                        {"power1_average", "12500000\n"}});
  const auto sink = Collect();
  const auto value = [&](const std::string& name, const std::string& sensor) {
    return sink.Value(name, {{"chip", "ina3221"}, {"sensor", sensor}});
  };
  // Millivolts are multiplied by 0.001, which is not the same as dividing by 1000.
  EXPECT_EQ(value("node_hwmon_in_volts", "in0"), 3.3000000000000003);
  // Here the product 1100 * 0.001 rounds to the same double as 1.1, unlike in0, whose product is
  // one step away from 3.3. EXPECT_EQ compares exactly, so switching to a division would break the
  // in0 check.
  EXPECT_EQ(value("node_hwmon_in_volts", "in1"), 1.1);
  // Texts that are not wholly a number yield nothing.
  EXPECT_EQ(value("node_hwmon_in_volts", "in2"), std::nullopt);
  // The trailing newline that sysfs files carry is accepted, but the leading space in " 1200"
  // makes the text invalid.
  EXPECT_EQ(value("node_hwmon_in_volts", "in3"), std::nullopt);
  EXPECT_EQ(value("node_hwmon_energy_joule_total", "energy1"), 1.5);
  EXPECT_EQ(value("node_hwmon_power_average_watt", "power1"), 12.5);
  // Energy accumulates, so it is typed as a counter, in contrast to the gauges checked in the
  // other tests.
  const auto energy = sink.Named("node_hwmon_energy_joule_total");
  ASSERT_EQ(energy.size(), 1u);
  EXPECT_EQ(energy[0].Desc()->Kind(), metrics::MetricKind::Counter);
}

// A file without a number gets sensor number 0, so "vrm" is reported as vrm0. The value rules
// differ: an unexpected text in beep_enable gives 0, while a text that is no number in vrm or
// update_interval gives no sample. With a further suffix, as in beep_enable1_foo, the result is 0
// even though the file holds 1. The interval is in milliseconds, so 1000 becomes 1 second.
TEST(HwmonChipSettingsTest, BeepEnableVrmAndUpdateIntervalHaveFixedNames) {
  const struct {
    std::string file, content;
    std::vector<std::string> lines;
  } cases[] = {
      {"beep_enable",
       "1\n",
       {R"(node_hwmon_beep_enabled{chip="nct6798",sensor="beep_enable0"} 1)"}},
      {"beep_enable",
       "0\n",
       {R"(node_hwmon_beep_enabled{chip="nct6798",sensor="beep_enable0"} 0)"}},
      {"beep_enable",
       "yes\n",
       {R"(node_hwmon_beep_enabled{chip="nct6798",sensor="beep_enable0"} 0)"}},
      {"beep_enable1_foo",
       "1\n",
       {R"(node_hwmon_beep_enabled{chip="nct6798",sensor="beep_enable1"} 0)"}},
      {"vrm",
       "9.1\n",
       {R"(node_hwmon_voltage_regulator_version{chip="nct6798",sensor="vrm0"} 9.1)"}},
      {"vrm", "none\n", {}},
      {"update_interval",
       "1000\n",
       {R"(node_hwmon_update_interval_seconds{chip="nct6798",sensor="update_interval0"} 1)"}},
      {"update_interval", "fast\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file + " = " + c.content);
    testing::FixtureTree tree;
    // The name file guarantees an annotation line at the front. The erase below depends on it:
    // without that line it would remove the sample under test, or act on an empty vector when the
    // case expects no sample.
    tree.WriteFile("sys/class/hwmon/hwmon2/name", "nct6798\n");
    tree.WriteFile("sys/class/hwmon/hwmon2/" + c.file, c.content);
    testing::CollectingSink sink;
    std::make_shared<HwmonCollector>(tree.Path("sys"))->Collect(sink);
    auto lines = sink.Lines();
    lines.erase(lines.begin());  // the chip-type annotation
    EXPECT_THAT(lines, UnorderedElementsAreArray(c.lines));
  }
}

TEST_F(HwmonCollectorTest, FixedNameSettingsCarryTheirHelpTexts) {
  // No name file is needed, since samples are looked up by metric name whatever their chip label
  // is.
  WriteFiles("sys/class/hwmon/hwmon2",
             {{"beep_enable", "1\n"}, {"vrm", "10\n"}, {"update_interval", "500\n"}});
  const auto sink = Collect();
  const std::pair<std::string, std::string> expected[] = {
      {"node_hwmon_beep_enabled", "Hardware beep enabled"},
      {"node_hwmon_voltage_regulator_version", "Hardware voltage regulator"},
      {"node_hwmon_update_interval_seconds", "Hardware monitor update interval"},
  };
  for (const auto& [name, help] : expected) {
    const auto samples = sink.Named(name);
    ASSERT_EQ(samples.size(), 1u) << name;
    EXPECT_EQ(samples[0].Desc()->Help(), help);
    EXPECT_EQ(samples[0].Desc()->Kind(), metrics::MetricKind::Gauge);
  }
}

TEST_F(HwmonCollectorTest, FrequencyNeedsALabelAndIsLabelledByIt) {
  // Frequencies are given in hertz and reported in megahertz: 1800000000 becomes 1800. freq2 has
  // no label file and must yield nothing. The label text serves twice, unchanged in the label
  // metric and cleaned as the sensor of the frequency, where "SoC Clock" becomes "soc_clock".
  WriteFiles("sys/class/hwmon/hwmon4", {{"name", "amdgpu\n"},
                                        {"freq1_input", "1800000000\n"},
                                        {"freq1_label", "sclk\n"},
                                        {"freq2_input", "875000000\n"},
                                        {"freq3_input", "96000000\n"},
                                        {"freq3_label", "SoC Clock\n"}});
  EXPECT_THAT(Collect().Lines(),
              UnorderedElementsAre(
                  R"(node_hwmon_chip_names{chip="amdgpu",chip_name="amdgpu"} 1)",
                  R"(node_hwmon_sensor_label{chip="amdgpu",label="sclk",sensor="freq1"} 1)",
                  R"(node_hwmon_freq_freq_mhz{chip="amdgpu",sensor="sclk"} 1800)",
                  R"(node_hwmon_sensor_label{chip="amdgpu",label="SoC Clock",sensor="freq3"} 1)",
                  R"(node_hwmon_freq_freq_mhz{chip="amdgpu",sensor="soc_clock"} 96)"));
}

TEST_F(HwmonCollectorTest, EachSensorIsNamedByItsOwnFiles) {
  // The same element file names a different metric depending on the other
  // files of its sensor, also when chips of one scrape differ.
  WriteFiles("sys/class/hwmon/hwmon0", {{"name", "bare\n"},
                                        {"in0", "1000\n"},
                                        {"in0_input", "1000\n"},
                                        {"freq1_input", "100000000\n"},
                                        {"freq1_label", "sclk\n"}});
  // The second chip lacks both the bare in0 and the freq1 label. Its in0_input therefore takes the
  // short name in_volts, which belongs to the bare file on the first chip, and its freq1 yields
  // nothing. Facts about a sensor must not carry over from one chip to the next.
  WriteFiles("sys/class/hwmon/hwmon1",
             {{"name", "plain\n"}, {"in0_input", "2000\n"}, {"freq1_input", "200000000\n"}});
  EXPECT_THAT(
      Collect().Lines(),
      UnorderedElementsAre(R"(node_hwmon_chip_names{chip="bare",chip_name="bare"} 1)",
                           R"(node_hwmon_in_volts{chip="bare",sensor="in0"} 1)",
                           R"(node_hwmon_in_input_volts{chip="bare",sensor="in0"} 1)",
                           R"(node_hwmon_sensor_label{chip="bare",label="sclk",sensor="freq1"} 1)",
                           R"(node_hwmon_freq_freq_mhz{chip="bare",sensor="sclk"} 100)",
                           R"(node_hwmon_chip_names{chip="plain",chip_name="plain"} 1)",
                           R"(node_hwmon_in_volts{chip="plain",sensor="in0"} 2)"));
}

TEST_F(HwmonCollectorTest, SameSensorSpelledTwiceKeepsTheLaterFile) {
  // Both spellings parse to sensor number 1 and so mean the same sensor temp1. "temp01_input"
  // sorts before "temp1_input" because '0' is less than '1', so the second reading, 20000, is the
  // one kept, as 20.
  WriteFiles("sys/class/hwmon/hwmon0",
             {{"name", "acpitz\n"}, {"temp01_input", "10000\n"}, {"temp1_input", "20000\n"}});
  const auto sink = Collect();
  // Two samples for temp1 would repeat a name and label set, which turns a scrape into an error,
  // as HwmonDuplicateChipTest shows.
  EXPECT_THAT(sink.Named("node_hwmon_temp_celsius"), ::testing::SizeIs(1));
  EXPECT_EQ(sink.Value("node_hwmon_temp_celsius", {{"chip", "acpitz"}, {"sensor", "temp1"}}), 20);
}

TEST_F(HwmonCollectorTest, DeviceDirectoryFilesReplaceTheChipDirectoryFiles) {
  DeviceChip("platform/it87.2608", "hwmon1",
             {{"name", "it8688\n"}, {"temp1_input", "10000\n"}, {"temp1_max", "50000\n"}});
  // The two directories are merged file by file, not sensor by sensor. temp1_input is replaced, so
  // 30 is reported instead of 10; temp1_max exists only in the chip directory and survives; temp2
  // is added from the device.
  WriteFiles(
      "sys/devices/platform/it87.2608",
      {{"temp1_input", "30000\n"}, {"temp2_input", "40000\n"}, {"modalias", "platform:it87\n"}});
  EXPECT_THAT(Collect().Lines(),
              UnorderedElementsAre(
                  R"(node_hwmon_chip_names{chip="platform_it87_2608",chip_name="it8688"} 1)",
                  R"(node_hwmon_temp_celsius{chip="platform_it87_2608",sensor="temp1"} 30)",
                  R"(node_hwmon_temp_max_celsius{chip="platform_it87_2608",sensor="temp1"} 50)",
                  R"(node_hwmon_temp_celsius{chip="platform_it87_2608",sensor="temp2"} 40)"));
}

// Numbered sensor types always carry their number; a device directory's
// files named like a bare type (a thermal zone's "temp", a battery's "temp"
// in tenths of a degree) are that class's, no sensor of the chip.
TEST_F(HwmonCollectorTest, FilesNamedLikeABareTypeAreNoSensors) {
  DeviceChip("virtual/thermal/thermal_zone0", "hwmon1",
             {{"name", "acpitz\n"}, {"temp1_input", "35000\n"}, {"temp1_crit", "105000\n"}});
  WriteFiles("sys/devices/virtual/thermal/thermal_zone0",
             {{"temp", "35000\n"}, {"type", "acpitz\n"}, {"mode", "enabled\n"}});
  DeviceChip("platform/BAT0", "hwmon2", {{"name", "BAT0\n"}, {"in0_input", "12000\n"}});
  // Bare "temp", "power" and "fan" are ignored, but "vrm" is a setting whose file has no number,
  // so it counts even from the device directory and becomes vrm0. The chip label and chip_name are
  // both lower-cased: BAT0 gives platform_bat0 and bat0.
  WriteFiles("sys/devices/platform/BAT0",
             {{"temp", "250\n"}, {"power", "1\n"}, {"fan", "0\n"}, {"vrm", "90\n"}});
  EXPECT_THAT(
      Collect().Lines(),
      UnorderedElementsAre(
          R"(node_hwmon_chip_names{chip="thermal_thermal_zone0",chip_name="acpitz"} 1)",
          R"(node_hwmon_temp_celsius{chip="thermal_thermal_zone0",sensor="temp1"} 35)",
          R"(node_hwmon_temp_crit_celsius{chip="thermal_thermal_zone0",sensor="temp1"} 105)",
          R"(node_hwmon_chip_names{chip="platform_bat0",chip_name="bat0"} 1)",
          R"(node_hwmon_in_volts{chip="platform_bat0",sensor="in0"} 12)",
          R"(node_hwmon_voltage_regulator_version{chip="platform_bat0",sensor="vrm0"} 90)"));
}

// The ACPI power meter registers a chip directory that holds only its
// device link; "name" and the readings sit in the ACPI device's directory.
TEST_F(HwmonCollectorTest, ChipWhoseNameSitsInTheDeviceDirectoryIsNamed) {
  DeviceChip("LNXSYSTM:00/LNXSYBUS:00/ACPI000D:00", "hwmon2", {{"uevent", ""}});
  // Accuracy is a percentage with its sign, so "95.0%" becomes the ratio 0.95. "PM-1" is not a
  // number and yields no sample. The is_battery flag keeps its 0 but still gets the power type's
  // _watt suffix.
  WriteFiles("sys/devices/LNXSYSTM:00/LNXSYBUS:00/ACPI000D:00",
             {{"name", "power_meter\n"},
              {"power1_average", "12500000\n"},
              {"power1_accuracy", "95.0%\n"},
              {"power1_is_battery", "0\n"},
              {"power1_model_number", "PM-1\n"}});
  // A chip with "name" in both directories keeps its own.
  DeviceChip("platform/it87.2608", "hwmon3", {{"name", "it8688\n"}, {"temp1_input", "1000\n"}});
  // The precedence for "name" is the reverse of that for sensor files: the chip directory wins and
  // the device directory is a fallback. DeviceDirectoryFilesReplaceTheChipDirectoryFiles covers
  // the other direction.
  WriteFiles("sys/devices/platform/it87.2608", {{"name", "it87\n"}});
  EXPECT_THAT(
      Collect().Lines(),
      UnorderedElementsAre(
          R"(node_hwmon_chip_names{chip="lnxsybus:00_acpi000d:00",chip_name="power_meter"} 1)",
          R"(node_hwmon_power_average_watt{chip="lnxsybus:00_acpi000d:00",sensor="power1"} 12.5)",
          R"(node_hwmon_power_accuracy{chip="lnxsybus:00_acpi000d:00",sensor="power1"} 0.95)",
          R"(node_hwmon_power_is_battery_watt{chip="lnxsybus:00_acpi000d:00",sensor="power1"} 0)",
          R"(node_hwmon_chip_names{chip="platform_it87_2608",chip_name="it8688"} 1)",
          R"(node_hwmon_temp_celsius{chip="platform_it87_2608",sensor="temp1"} 1)"));
}

// Alarm and fault flags read 0 or 1 and humidity is a ratio of 1, as the
// kernel's hwmon interface defines them (flags as booleans, humidity in
// milli-percent).
TEST_F(HwmonCollectorTest, FlagsReadAsWrittenAndHumidityIsARatio) {
  // Flags and readings of one sensor are scaled differently: temp1_input 31500 becomes 31.5, while
  // temp1_crit_alarm stays 1 instead of turning into 0.001. Humidity is divided by 1000 for the
  // milli prefix and by 100 for the percent, so 45500 becomes 0.455.
  WriteFiles("sys/class/hwmon/hwmon0", {{"name", "sht4x\n"},
                                        {"humidity1_input", "45500\n"},
                                        {"temp1_input", "31500\n"},
                                        {"temp1_crit_alarm", "1\n"},
                                        {"temp1_emergency_alarm", "1\n"},
                                        {"temp1_lcrit_alarm", "0\n"},
                                        {"in0_min_alarm", "1\n"},
                                        {"curr1_max_alarm", "1\n"},
                                        {"power1_cap_alarm", "1\n"},
                                        {"temp1_fault", "1\n"}});
  const auto sink = Collect();
  const auto value = [&](const std::string& name, const std::string& sensor) {
    return sink.Value(name, {{"chip", "sht4x"}, {"sensor", sensor}});
  };
  EXPECT_EQ(value("node_hwmon_humidity", "humidity1"), 0.455);
  EXPECT_EQ(value("node_hwmon_temp_celsius", "temp1"), 31.5);
  EXPECT_EQ(value("node_hwmon_temp_crit_alarm_celsius", "temp1"), 1);
  EXPECT_EQ(value("node_hwmon_temp_emergency_alarm_celsius", "temp1"), 1);
  EXPECT_EQ(value("node_hwmon_temp_lcrit_alarm_celsius", "temp1"), 0);
  EXPECT_EQ(value("node_hwmon_in_min_alarm_volts", "in0"), 1);
  EXPECT_EQ(value("node_hwmon_curr_max_alarm_amps", "curr1"), 1);
  EXPECT_EQ(value("node_hwmon_power_cap_alarm_watt", "power1"), 1);
  // The fault metric has no unit suffix, whereas alarms tied to a limit, such as crit_alarm, keep
  // the unit of their sensor type in the name.
  EXPECT_EQ(value("node_hwmon_temp_fault", "temp1"), 1);
}

TEST_F(HwmonCollectorTest, LabelTextsAreCutAt128BytesAndMadeValidUtf8) {
  // A label is reported even though neither fan has a reading. The two bytes FF and FE cannot
  // occur in UTF-8, and the run of both becomes a single U+FFFD. In the literal, the space after
  // \xFE ends the hex escape; without it the following letters "Fa" would be read as further hex
  // digits.
  WriteFiles("sys/class/hwmon/hwmon0", {{"name", "nct6798\n"},
                                        {"fan1_label", std::string(200, 'f')},
                                        {"fan2_label", "CPU\xFF\xFE Fan\n"}});
  const auto sink = Collect();
  EXPECT_EQ(sink.Value("node_hwmon_sensor_label",
                       {{"chip", "nct6798"}, {"sensor", "fan1"}, {"label", std::string(128, 'f')}}),
            1);
  EXPECT_EQ(sink.Value("node_hwmon_sensor_label",
                       {{"chip", "nct6798"}, {"sensor", "fan2"}, {"label", "CPU\uFFFD Fan"}}),
            1);
}

// A sensor file whose read fails is left out after one read and the rest of
// the chip is served. The failure is reported with the file and errno,
// unless the driver only says it has no value now: a disabled sensor's
// ENODATA, EOPNOTSUPP, ENODEV.
TEST_F(HwmonCollectorTest, UnreadableSensorFileIsLeftOutAfterOneRead) {
  const struct {
    int errnum;
    bool reported;
  } cases[] = {{EAGAIN, true},   {EIO, true},         {EACCES, true},
               {ENODATA, false}, {EOPNOTSUPP, false}, {ENODEV, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errnum);
    WriteFiles("sys/class/hwmon/hwmon0",
               {{"name", "nvme\n"}, {"temp1_input", "38850\n"}, {"temp1_max", "85000\n"}});
    // The fault is tied to this one path, so temp1_max of the same sensor stays readable and must
    // still be reported.
    const std::string input = tree.Path("sys/class/hwmon/hwmon0/temp1_input");
    // Has to exist before Collect runs and stay alive through it. It is a local of the loop body,
    // so it is destroyed before the next case writes its files again and installs a fault of its
    // own.
    ScopedFileFault fault(input, c.errnum);
    const auto sink = Collect();
    EXPECT_THAT(sink.Lines(), UnorderedElementsAre(
                                  R"(node_hwmon_chip_names{chip="nvme",chip_name="nvme"} 1)",
                                  R"(node_hwmon_temp_max_celsius{chip="nvme",sensor="temp1"} 85)"));
    // EAGAIN invites a retry, yet even then a second attempt is not allowed.
    EXPECT_EQ(fault.Attempts(), 1);
    if (!c.reported) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    // Stops the test before dropped[0] is used when nothing was reported. The two checks after it
    // require the errno and the full path in the error.
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_TRUE(sink.dropped[0].Is(c.errnum));
    EXPECT_THAT(sink.dropped[0].Message(), ::testing::HasSubstr(input));
  }
}

TEST_F(HwmonCollectorTest, SensorFileThatIsADirectoryIsLeftOut) {
  WriteFiles("sys/class/hwmon/hwmon0", {{"name", "acpitz\n"}, {"temp2_input", "27800\n"}});
  // The entry has the name of a sensor file, but reading a directory fails. temp2 must be reported
  // regardless.
  tree.MakeDir("sys/class/hwmon/hwmon0/temp1_input");
  EXPECT_THAT(
      Collect().Lines(),
      UnorderedElementsAre(R"(node_hwmon_chip_names{chip="acpitz",chip_name="acpitz"} 1)",
                           R"(node_hwmon_temp_celsius{chip="acpitz",sensor="temp2"} 27.8)"));
}

TEST_F(HwmonCollectorTest, ChipsAreVisitedInByteOrderAndBrokenEntriesSkipped) {
  for (const std::string chip : {"hwmon2", "hwmon10", "hwmon0", "hwmon1"}) {
    // A name file alone gives one annotation line per chip, so the order of the lines is the order
    // of the visits. ElementsAre below checks that order: in bytes hwmon10 comes before hwmon2,
    // because '1' is less than '2'.
    WriteFiles("sys/class/hwmon/" + chip, {{"name", "chip_" + chip + "\n"}});
  }
  tree.WriteFile("sys/class/hwmon/hwmon3", "a file, not a chip\n");
  tree.Symlink("../../devices/gone", "sys/class/hwmon/hwmon4");
  tree.Symlink("hwmon3", "sys/class/hwmon/hwmon6");  // a link to a file
  // A device entry that is no directory cannot be listed: the chip reports nothing.
  WriteFiles("sys/class/hwmon/hwmon5", {{"name", "broken\n"}, {"temp1_input", "1000\n"}});
  // Drops the whole chip, its name and temp1 included. This differs from a dangling device link,
  // which falls back to the name file in ChipNameComesFromDeviceThenNameFileThenDirectory.
  tree.WriteFile("sys/class/hwmon/hwmon5/device", "not a directory\n");

  EXPECT_THAT(
      Collect().Lines(),
      ElementsAre(R"(node_hwmon_chip_names{chip="chip_hwmon0",chip_name="chip_hwmon0"} 1)",
                  R"(node_hwmon_chip_names{chip="chip_hwmon1",chip_name="chip_hwmon1"} 1)",
                  R"(node_hwmon_chip_names{chip="chip_hwmon10",chip_name="chip_hwmon10"} 1)",
                  R"(node_hwmon_chip_names{chip="chip_hwmon2",chip_name="chip_hwmon2"} 1)"));
}

TEST_F(HwmonCollectorTest, MissingClassDirectoryReportsNothing) {
  // First sys/class exists without hwmon in it; then a regular file takes the place of the hwmon
  // directory. Neither may produce a sample.
  tree.MakeDir("sys/class");
  EXPECT_THAT(Collect().samples, IsEmpty());
  tree.WriteFile("sys/class/hwmon", "");
  EXPECT_THAT(Collect().samples, IsEmpty());
}

TEST(HwmonDuplicateChipTest, ChipsWithTheSameNameTurnTheScrapeIntoAnError) {
  // In the second case hwmon0 is visited first, so its help for in_volts, with empty parentheses
  // for the bare in0, sets what the help from in0_input is measured against.
  const struct {
    Files first, second;
    std::string error;
  } cases[] = {
      {{{"name", "acpitz\n"}, {"temp1_input", "27800\n"}},
       {{"name", "acpitz\n"}, {"temp1_input", "29800\n"}},
       "was collected before with the same name and label values"},
      // A bare in0 and an in0_input share a metric name but not its help.
      {{{"name", "acpitz\n"}, {"in0", "1200\n"}},
       {{"name", "acpitz\n"}, {"in0_input", "1200\n"}},
       R"x(has help "Hardware monitor for voltage (input)" but should have "Hardware monitor for voltage ()")x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    testing::FixtureTree tree;
    for (const auto& [chip, files] : {std::pair{"hwmon0", &c.first}, {"hwmon1", &c.second}}) {
      for (const auto& [name, content] : *files) {
        tree.WriteFile(std::string("sys/class/hwmon/") + chip + "/" + name, content);
      }
    }
    // The collector reports both chips as they are; the conflict shows in the answer that Scrape
    // builds. The two chips also repeat their chip-name annotation, so the body may hold further
    // errors and only the expected text is searched for.
    metrics::Registry registry;
    registry.Register(std::make_shared<HwmonCollector>(tree.Path("sys")));
    const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
    EXPECT_EQ(answer.status, 500);
    EXPECT_THAT(answer.body, ::testing::HasSubstr(c.error));
  }
}

// Overlapping scrapes run Collect at the same time.
class HwmonConcurrencyTest : public HwmonCollectorTest {};

// Derives from the fixture just to get its own suite name, which lets a test filter select the
// concurrency test by itself.
TEST_F(HwmonConcurrencyTest, OverlappingCollectsSeeTheSameChips) {
  DeviceChip("platform/coretemp.0", "hwmon0",
             {{"name", "coretemp\n"}, {"temp1_input", "45000\n"}, {"temp1_label", "Core 0\n"}});
  WriteFiles("sys/class/hwmon/hwmon1", {{"name", "nct6798\n"}, {"fan1_input", "900\n"}});
  // One collector serves the reference run and the concurrent runs, unlike the Collect helper,
  // which makes a new one per call. Sharing the object is the point: state kept in it during a
  // scrape could mix up the chips of overlapping runs.
  const auto collector = std::make_shared<HwmonCollector>(tree.Path("sys"));
  testing::CollectingSink reference;
  collector->Collect(reference);
  // Three samples come from coretemp (name, label, temperature) and two from nct6798 (name, fan
  // speed). Fixing the count keeps the comparison below from passing on empty results.
  ASSERT_EQ(reference.samples.size(), 5u);

  for (const auto& sink : testing::CollectConcurrently(*collector)) {
    // Compares the vectors directly, so the order of the lines has to match as well as their
    // content.
    EXPECT_EQ(sink.Lines(), reference.Lines());
  }
}

}  // namespace
}  // namespace quillmon::collectors
