/*
 * Checks the two steps that turn the content of a sensor file into a metric: choosing a rule by
 * sensor type and property, and parsing the text and scaling the number. The rule supplies the
 * name, help, kind and scale, and says whether the sensor label comes from a label file. An empty
 * optional from the rule lookup means the element is not reported, and one from the parser means
 * the text is no valid number. No files are involved, so these tests pin the tables apart from the
 * directory walk.
 */
#include "collectors/hwmon_sensor_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmon::collectors {
namespace {

using metrics::MetricKind;

constexpr MetricKind G = MetricKind::Gauge;

// Order matters where several rules could fit. An exact "alarm" wins over the type, so in/alarm is
// a bare status with no unit, but temp/crit_alarm is not exact and falls through to the
// temperature rule. Likewise power/average_interval is a time in seconds, 1000 to 1, while
// power/average is a power in watts, 12500000 to 12.5.
TEST(HwmonSensorTypesTest, EachElementTakesTheFirstRuleThatMatches) {
  const struct {
    std::string_view type, element, text;
    // True when the sensor also has a file without a property, such as in0 beside in0_input. The
    // bare file then owns the short name, so the input becomes node_hwmon_in_input_volts instead
    // of node_hwmon_in_volts.
    bool hasBare;
    std::string_view name, help;
    MetricKind kind;
    double value;
  } cases[] = {
      {"in", "alarm", "1", false, "node_hwmon_in_alarm", "Hardware sensor alarm status (in)", G, 1},
      {"temp", "fault", "0", false, "node_hwmon_temp_fault", "Hardware sensor fault status (temp)",
       G, 0},
      {"temp", "beep", "1", false, "node_hwmon_temp_beep_enabled",
       "Hardware monitor sensor has beeping enabled", G, 1},
      {"in", "input", "3300", false, "node_hwmon_in_volts", "Hardware monitor for voltage (input)",
       G, 3.3000000000000003},
      {"in", "input", "1100", false, "node_hwmon_in_volts", "Hardware monitor for voltage (input)",
       G, 1.1},
      {"in", "", "1200", true, "node_hwmon_in_volts", "Hardware monitor for voltage ()", G, 1.2},
      {"in", "input", "1200", true, "node_hwmon_in_input_volts",
       "Hardware monitor for voltage (input)", G, 1.2},
      {"cpu", "vid", "1250", false, "node_hwmon_cpu_vid_volts",
       "Hardware monitor for voltage (vid)", G, 1.25},
      {"temp", "input", "45000", false, "node_hwmon_temp_celsius",
       "Hardware monitor for temperature (input)", G, 45},
      {"temp", "", "45000", false, "node_hwmon_temp_celsius",
       "Hardware monitor for temperature (input)", G, 45},
      {"temp", "crit_alarm", "0", false, "node_hwmon_temp_crit_alarm_celsius",
       "Hardware monitor for temperature (crit_alarm)", G, 0},
      {"temp", "type", "4", false, "node_hwmon_temp_type", "Hardware monitor temp element type", G,
       4},
      {"curr", "input", "2500", false, "node_hwmon_curr_amps",
       "Hardware monitor for current (input)", G, 2.5},
      {"energy", "input", "1500000", false, "node_hwmon_energy_joule_total",
       "Hardware monitor for joules used so far (input)", MetricKind::Counter, 1.5},
      {"power", "accuracy", "950000", false, "node_hwmon_power_accuracy",
       "Hardware monitor power meter accuracy, as a ratio", G, 0.95},
      {"power", "average_interval", "1000", false, "node_hwmon_power_average_interval_seconds",
       "Hardware monitor power usage update interval (average_interval)", G, 1},
      {"power", "average_interval_max", "2000", false,
       "node_hwmon_power_average_interval_max_seconds",
       "Hardware monitor power usage update interval (average_interval_max)", G, 2},
      {"power", "average", "12500000", false, "node_hwmon_power_average_watt",
       "Hardware monitor for power usage in watts (average)", G, 12.5},
      {"humidity", "input", "455000", false, "node_hwmon_humidity",
       "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity as a "
       "percentage) (input)",
       G, 0.455},
      {"fan", "target", "1200", false, "node_hwmon_fan_target_rpm",
       "Hardware monitor for fan revolutions per minute (target)", G, 1200},
      {"fan", "", "900", false, "node_hwmon_fan", "Hardware monitor fan element ", G, 900},
      {"fan", "input", "900", true, "node_hwmon_fan_input_rpm",
       "Hardware monitor for fan revolutions per minute (input)", G, 900},
      {"fan", "div", "8", false, "node_hwmon_fan_div", "Hardware monitor fan element div", G, 8},
      {"pwm", "", "128", false, "node_hwmon_pwm", "Hardware monitor pwm element ", G, 128},
      {"pwm", "enable", "2", false, "node_hwmon_pwm_enable", "Hardware monitor pwm element enable",
       G, 2},
      {"intrusion", "alarm", "1", false, "node_hwmon_intrusion_alarm",
       "Hardware sensor alarm status (intrusion)", G, 1},
      {"freq", "min", "500000000", false, "node_hwmon_freq_min",
       "Hardware monitor freq element min", G, 500000000},
      // The property keeps its own spelling in the help, cleaned in the name.
      {"temp", "Crit.Hyst", "1000", false, "node_hwmon_temp_crit_hyst_celsius",
       "Hardware monitor for temperature (Crit.Hyst)", G, 1},
  };
  for (const auto& c : cases) {
    // Type and property alone do not identify a row, since in/input occurs with and without a bare
    // file; the name and help in a failure tell them apart.
    SCOPED_TRACE(std::string(c.type) + "/" + std::string(c.element));
    // The last argument says that the sensor has no label file, which among these rows would
    // matter only to a freq input. freq/min needs no label and stays unscaled.
    const auto rule = HwmonElementRule(c.type, c.element, c.hasBare, false);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->name, c.name);
    EXPECT_EQ(rule->help, c.help);
    EXPECT_EQ(rule->kind, c.kind);
    // Each text in the table is a valid number, so the optional can be dereferenced. Equality is
    // exact: 3300 times 0.001 has to give 3.3000000000000003.
    EXPECT_EQ(ApplyScale(rule->scale, *ParseSensorValue(c.text)), c.value);
    EXPECT_FALSE(rule->sensorFromLabel);
  }
}

// The lookup depends on the last argument here: with a label the rule exists, without one the
// reading is dropped.
TEST(HwmonSensorTypesTest, FrequencyIsReportedOnlyForALabelledSensor) {
  const auto labelled = HwmonElementRule("freq", "input", false, true);
  ASSERT_TRUE(labelled.has_value());
  // Compares the whole rule at once. The final true tells the caller to use the label text as the
  // sensor name, which is how freq1 labelled sclk is reported as sensor sclk.
  EXPECT_EQ(*labelled,
            (ElementRule{"node_hwmon_freq_freq_mhz", "Hardware monitor for GPU frequency in MHz", G,
                         Scale::Micro, true}));
  EXPECT_EQ(ApplyScale(labelled->scale, 1800000000), 1800);

  EXPECT_FALSE(HwmonElementRule("freq", "input", false, false).has_value());
}

// Label files are text and are reported through node_hwmon_sensor_label, so they get no rule even
// when the label is known to exist.
TEST(HwmonSensorTypesTest, LabelElementIsNoReading) {
  EXPECT_FALSE(HwmonElementRule("temp", "label", false, true).has_value());
}

// The whole text has to be a decimal number: surrounding spaces, hexadecimal, digit separators and
// double signs are refused. Out-of-range values differ by direction, as 1e-400 becomes 0 but 1e400
// is refused rather than turned into infinity. Infinity itself is accepted when spelled out, in
// either case and with a sign.
TEST(HwmonSensorTypesTest, SensorValuesParseAsWholeDecimalNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::string_view text;
    std::optional<double> value;
  } cases[] = {
      {"45000", 45000},
      {"-12", -12},
      {"+7", 7},
      {"1.5", 1.5},
      {".5", 0.5},
      {"5.", 5},
      {"2.5E-3", 0.0025},
      {"1e3", 1000},
      {"inf", inf},
      {"-Infinity", -inf},
      {"+INF", inf},
      {"1e-400", 0},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"0x10", std::nullopt},
      {"1_000", std::nullopt},
      {"+-1", std::nullopt},
      {"--1", std::nullopt},
      {"1e", std::nullopt},
      {"infin", std::nullopt},
      {"-nan", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1e400", std::nullopt},
      {"yes", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseSensorValue(c.text), c.value) << '"' << c.text << '"';
  }
  // Kept out of the table because NaN never compares equal, not even to itself. Only the unsigned
  // spelling is shown to be accepted; "-nan" is refused above.
  const auto nan = ParseSensorValue("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));
}

}  // namespace
}  // namespace quillmon::collectors
