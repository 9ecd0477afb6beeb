/*
 * Runs the hwmon collector over a recorded sysfs tree of a whole desktop board, as a check that
 * its naming and scaling rules hold together on a realistic layout. The first test collects
 * directly into a sink, fixes the number of samples and looks for a selection of exact lines. The
 * second goes through a Registry and Scrape, compares the families of the page in order and hands
 * the page to promtool. Both only read the shared fixture tree, so a change to its files can
 * affect either test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "collectors/hwmon_collector.h"
#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/promtool.h"

namespace quillmon::collectors {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;

// A desktop board: an ACPI thermal zone without a parent device, an NVMe
// drive, Intel coretemp, a Nuvoton Super-I/O chip and an AMD Radeon card,
// laid out with the links of a real sysfs.
std::string DesktopSys() {
  // The macro has to expand to a string literal, because the compiler joins adjacent literals into
  // one path.
  return QUILLMON_FIXTURES_DIR "/hwmon-desktop/sys";
}

// The chip label of the graphics card: the PCI addresses of its parent, 0000:02:00.0, and of the
// card, 0000:03:00.0, joined by an underscore with their dots replaced and colons kept.
constexpr const char* kGpu = "0000:02:00_0_0000:03:00_0";

TEST(HwmonDesktopTest, EveryChipOfTheBoardIsReported) {
  testing::CollectingSink sink;
  std::make_shared<HwmonCollector>(DesktopSys())->Collect(sink);
  // A sample can carry an error instead of a value, so this runs before the count, which would
  // accept an error as one of the 203.
  for (const auto& sample : sink.samples) {
    EXPECT_TRUE(sample.Ok()) << sample.Err()->Message();
  }
  // Nothing from "power" directories, uevent files or the devices' own
  // attributes.
  EXPECT_EQ(sink.samples.size(), 203u);

  // Needs to be a std::string: a raw literal plus a const char* would not compile, while a literal
  // plus a std::string concatenates.
  const std::string gpu = kGpu;
  // A selection, not the full output; the exact count above catches extra or lost samples
  // elsewhere. Values are written as the collector prints them, including the rounding left by
  // multiplying by 0.001, as in -273.15000000000003 and 3.2640000000000002. Fan speeds and pwm
  // levels are not scaled.
  const std::string expected[] = {
      R"(node_hwmon_chip_names{chip="acpitz",chip_name="acpitz"} 1)",
      R"(node_hwmon_chip_names{chip="nvme_nvme0",chip_name="nvme"} 1)",
      R"(node_hwmon_chip_names{chip="platform_coretemp_0",chip_name="coretemp"} 1)",
      R"(node_hwmon_chip_names{chip="platform_nct6775_656",chip_name="nct6798"} 1)",
      R"(node_hwmon_chip_names{chip=")" + gpu + R"(",chip_name="amdgpu"} 1)",
      R"(node_hwmon_temp_celsius{chip="acpitz",sensor="temp1"} 27.8)",
      R"(node_hwmon_temp_crit_celsius{chip="acpitz",sensor="temp1"} 105)",
      R"(node_hwmon_sensor_label{chip="nvme_nvme0",label="Composite",sensor="temp1"} 1)",
      R"(node_hwmon_temp_celsius{chip="nvme_nvme0",sensor="temp1"} 38.85)",
      R"(node_hwmon_temp_min_celsius{chip="nvme_nvme0",sensor="temp1"} -273.15000000000003)",
      R"(node_hwmon_temp_alarm{chip="nvme_nvme0",sensor="temp1"} 0)",
      R"(node_hwmon_sensor_label{chip="platform_coretemp_0",label="Package id 0",sensor="temp1"} 1)",
      R"(node_hwmon_sensor_label{chip="platform_coretemp_0",label="Core 5",sensor="temp7"} 1)",
      R"(node_hwmon_temp_celsius{chip="platform_coretemp_0",sensor="temp7"} 42)",
      R"(node_hwmon_temp_crit_alarm_celsius{chip="platform_coretemp_0",sensor="temp3"} 0)",
      R"(node_hwmon_beep_enabled{chip="platform_nct6775_656",sensor="beep_enable0"} 0)",
      R"(node_hwmon_cpu_vid_volts{chip="platform_nct6775_656",sensor="cpu0"} 1.25)",
      R"(node_hwmon_in_volts{chip="platform_nct6775_656",sensor="in8"} 3.2640000000000002)",
      R"(node_hwmon_in_alarm{chip="platform_nct6775_656",sensor="in2"} 0)",
      R"(node_hwmon_fan_rpm{chip="platform_nct6775_656",sensor="fan1"} 1054)",
      R"(node_hwmon_fan_target_rpm{chip="platform_nct6775_656",sensor="fan2"} 900)",
      R"(node_hwmon_fan_pulses{chip="platform_nct6775_656",sensor="fan3"} 2)",
      R"(node_hwmon_pwm{chip="platform_nct6775_656",sensor="pwm1"} 102)",
      R"(node_hwmon_pwm_enable{chip="platform_nct6775_656",sensor="pwm3"} 1)",
      R"(node_hwmon_sensor_label{chip="platform_nct6775_656",label="CPUTIN",sensor="temp2"} 1)",
      R"(node_hwmon_temp_celsius{chip="platform_nct6775_656",sensor="temp2"} 38.5)",
      R"(node_hwmon_temp_type{chip="platform_nct6775_656",sensor="temp4"} 6)",
      R"(node_hwmon_intrusion_alarm{chip="platform_nct6775_656",sensor="intrusion0"} 1)",
      R"(node_hwmon_intrusion_beep_enabled{chip="platform_nct6775_656",sensor="intrusion1"} 0)",
      R"(node_hwmon_freq_freq_mhz{chip=")" + gpu + R"(",sensor="sclk"} 2575)",
      R"(node_hwmon_freq_freq_mhz{chip=")" + gpu + R"(",sensor="mclk"} 1000)",
      R"(node_hwmon_power_average_watt{chip=")" + gpu + R"(",sensor="power1"} 32)",
      R"(node_hwmon_power_cap_max_watt{chip=")" + gpu + R"(",sensor="power1"} 289)",
      R"(node_hwmon_in_volts{chip=")" + gpu + R"(",sensor="in0"} 0.806)",
      R"(node_hwmon_temp_emergency_celsius{chip=")" + gpu + R"(",sensor="temp2"} 115)",
      R"(node_hwmon_fan_max_rpm{chip=")" + gpu + R"(",sensor="fan1"} 3300)",
      R"(node_hwmon_fan_enable{chip=")" + gpu + R"(",sensor="fan1"} 0)",
  };
  const auto lines = sink.Lines();
  // Looks for whole lines, so a wrong label or value fails just as a missing sample does. The
  // order of the lines is not checked here.
  for (const auto& line : expected) EXPECT_THAT(lines, Contains(line));
}

TEST(HwmonDesktopTest, ScrapedPageHasEveryFamilyAndPassesPromtool) {
  metrics::Registry registry;
  registry.Register(std::make_shared<HwmonCollector>(DesktopSys()));
  const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
  // On failure the body holds the error text, so it is printed, and the test stops before parsing
  // a page that is not there.
  ASSERT_EQ(answer.status, 200) << answer.body;

  std::vector<std::string> families;
  std::istringstream page(answer.body);
  for (std::string line; std::getline(page, line);) {
    // "# TYPE " is 7 characters long, so substr(7) leaves the family and its type: "# TYPE
    // node_hwmon_pwm gauge" becomes "node_hwmon_pwm gauge". A family of another type would
    // therefore fail the comparison too.
    if (line.starts_with("# TYPE ")) families.push_back(line.substr(7));
  }
  // Kept in byte order, since ElementsAreArray compares position by position; a new family has to
  // go into its sorted place. The underscore sorts before lower-case letters, which puts in_volts
  // ahead of intrusion_alarm.
  const std::string gauges[] = {
      "beep_enabled",
      "chip_names",
      "cpu_vid_volts",
      "fan_alarm",
      "fan_beep_enabled",
      "fan_enable",
      "fan_max_rpm",
      "fan_min_rpm",
      "fan_pulses",
      "fan_rpm",
      "fan_target_rpm",
      "freq_freq_mhz",
      "in_alarm",
      "in_beep_enabled",
      "in_max_volts",
      "in_min_volts",
      "in_volts",
      "intrusion_alarm",
      "intrusion_beep_enabled",
      "power_average_watt",
      "power_cap_default_watt",
      "power_cap_max_watt",
      "power_cap_min_watt",
      "power_cap_watt",
      "pwm",
      "pwm_enable",
      "pwm_max",
      "pwm_min",
      "pwm_mode",
      "pwm_temp_sel",
      "sensor_label",
      "temp_alarm",
      "temp_beep_enabled",
      "temp_celsius",
      "temp_crit_alarm_celsius",
      "temp_crit_celsius",
      "temp_crit_hyst_celsius",
      "temp_emergency_celsius",
      "temp_max_celsius",
      "temp_max_hyst_celsius",
      "temp_min_celsius",
      "temp_offset_celsius",
      "temp_type",
  };
  std::vector<std::string> expected;
  for (const auto& gauge : gauges) expected.push_back("node_hwmon_" + gauge + " gauge");
  EXPECT_THAT(families, ElementsAreArray(expected));
  EXPECT_THAT(answer.body,
              ::testing::HasSubstr("# HELP node_hwmon_freq_freq_mhz Hardware monitor for GPU "
                                   "frequency in MHz\n"));

  // Promtool is an independent judge of the exposition format, so the page is not measured just
  // against this project's own expectations. Its output is printed when the exit status is not 0.
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  EXPECT_EQ(check.exitStatus, 0) << check.output;
}

}  // namespace
}  // namespace quillmon::collectors
