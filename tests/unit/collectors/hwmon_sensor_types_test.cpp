/*
 * Checks how a hwmon sensor's type and element choose a metric's name, help, kind and scale, and
 * how the text read from the sensor becomes a sample value. Table rows run through one helper that
 * chains the three steps: find the rule, parse the text under the rule's scale, then apply that
 * scale. A row passes only when all of them agree. Cases that a row cannot express, such as a
 * labelled frequency, an element without a rule, or refused text, have tests of their own. The
 * tests share no mutable state and can run in any order.
 */
#include "collectors/hwmon_sensor_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>

namespace quillmon::collectors {
namespace {

using metrics::MetricKind;

// Short form for the tables below, where only the two energy rows have another kind, Counter.
constexpr MetricKind G = MetricKind::Gauge;

// One element of a sensor, with the sample its text must give.
struct RuleCase {
  // The element may be empty, which stands for a sensor file with nothing after its number, such
  // as "fan2". The text goes to the parser exactly as written, so a row must not carry blanks or a
  // line feed.
  std::string_view type, element, text;
  // Tells the rule that the sensor also has a file with an empty element. The input then keeps
  // "input" in its name, so the two do not collide: in/input gives node_hwmon_in_volts without a
  // bare file and node_hwmon_in_input_volts with one.
  bool hasBare;
  std::string_view name, help;
  MetricKind kind;
  // The exact double after scaling, not a rounded reading. Multiplying 3300 by 0.001 gives
  // 3.3000000000000003, while dividing it by 1000 would give 3.3, so the in/input row also pins
  // down the arithmetic.
  double value;
};

// The ASSERT checks return from this helper, not from the test that calls it: a row without a rule
// or a value ends its table, and the rows after it go unchecked in that run.
void ExpectRules(std::span<const RuleCase> cases) {
  for (const RuleCase& c : cases) {
    // Names the row in each failure message of this iteration, for example "temp/crit_alarm=1".
    SCOPED_TRACE(std::string(c.type) + "/" + std::string(c.element) + "=" + std::string(c.text));
    // The last argument says the sensor has no label. A freq/input row would therefore find no
    // rule here, while freq/min does.
    const auto rule = HwmonElementRule(c.type, c.element, c.hasBare, false);
    ASSERT_TRUE(rule.has_value());
    EXPECT_EQ(rule->name, c.name);
    EXPECT_EQ(rule->help, c.help);
    EXPECT_EQ(rule->kind, c.kind);
    // The rule has to come first, because its scale decides which text is accepted: "95.0%" parses
    // to 95 under the percent scale of power/accuracy and is refused under the milli scale.
    const auto value = ParseElementValue(rule->scale, c.text);
    ASSERT_TRUE(value.has_value());
    // Plain equality on doubles, with no tolerance. A change in how a scale is computed can fail a
    // row even if the result differs only in its last bit.
    EXPECT_EQ(ApplyScale(rule->scale, *value), c.value);
    // Among the rules tested here, only the one for a labelled frequency sets this flag.
    EXPECT_FALSE(rule->sensorFromLabel);
  }
}

TEST(HwmonSensorTypesTest, EachElementTakesTheFirstRuleThatMatches) {
  // Several rows guard the order of the rules. in/alarm takes the general alarm rule before the
  // voltage rule, so its name has no "_volts". power/average_interval must be taken as seconds
  // before the watt rule gets it: 1000 gives 1, not 0.001. An empty element counts as "input" in
  // the temperature help, but leaves "()" in the voltage help and a trailing space in the fan and
  // pwm help.
  const RuleCase cases[] = {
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
      {"temp", "type", "4", false, "node_hwmon_temp_type", "Hardware monitor temp element type", G,
       4},
      {"curr", "input", "2500", false, "node_hwmon_curr_amps",
       "Hardware monitor for current (input)", G, 2.5},
      {"energy", "input", "1500000", false, "node_hwmon_energy_joule_total",
       "Hardware monitor for joules used so far (input)", MetricKind::Counter, 1.5},
      // Percent, as the ACPI power meter writes it ("%u.%u%%") or bare.
      {"power", "accuracy", "95.0%", false, "node_hwmon_power_accuracy",
       "Hardware monitor power meter accuracy, as a ratio", G, 0.95},
      {"power", "accuracy", "99.5%", false, "node_hwmon_power_accuracy",
       "Hardware monitor power meter accuracy, as a ratio", G, 0.995},
      {"power", "accuracy", "95", false, "node_hwmon_power_accuracy",
       "Hardware monitor power meter accuracy, as a ratio", G, 0.95},
      {"power", "average_interval", "1000", false, "node_hwmon_power_average_interval_seconds",
       "Hardware monitor power usage update interval (average_interval)", G, 1},
      {"power", "average_interval_max", "2000", false,
       "node_hwmon_power_average_interval_max_seconds",
       "Hardware monitor power usage update interval (average_interval_max)", G, 2},
      {"power", "average", "12500000", false, "node_hwmon_power_average_watt",
       "Hardware monitor for power usage in watts (average)", G, 12.5},
      // Milli-percent: 45500 is 45.5 %RH.
      {"humidity", "input", "45500", false, "node_hwmon_humidity",
       "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity as a "
       "percentage) (input)",
       G, 0.455},
      {"humidity", "input", "100000", false, "node_hwmon_humidity",
       "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity as a "
       "percentage) (input)",
       G, 1},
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
  ExpectRules(cases);
}

// Alarm, fault and beep flags, enable switches and "is_battery" are 0 or 1
// whatever their sensor's unit, and a temperature's fan-curve point names a
// PWM duty (0-255); each keeps the metric name of its sensor's unit row.
TEST(HwmonSensorTypesTest, FlagsAndDutiesAreReportedAsRead) {
  // With the scale of its unit row, temp/crit_alarm "1" would come out as 0.001 and
  // power/cap_alarm "1" as 0.000001. Only the whole element "alarm", "fault" or "beep" takes the
  // general flag names; "crit_alarm" stays with its unit row and keeps "_celsius" in its name.
  const RuleCase cases[] = {
      {"temp", "crit_alarm", "1", false, "node_hwmon_temp_crit_alarm_celsius",
       "Hardware monitor for temperature (crit_alarm)", G, 1},
      {"temp", "crit_alarm", "0", false, "node_hwmon_temp_crit_alarm_celsius",
       "Hardware monitor for temperature (crit_alarm)", G, 0},
      {"temp", "max_alarm", "1", false, "node_hwmon_temp_max_alarm_celsius",
       "Hardware monitor for temperature (max_alarm)", G, 1},
      {"temp", "lcrit_alarm", "1", false, "node_hwmon_temp_lcrit_alarm_celsius",
       "Hardware monitor for temperature (lcrit_alarm)", G, 1},
      {"temp", "emergency_alarm", "1", false, "node_hwmon_temp_emergency_alarm_celsius",
       "Hardware monitor for temperature (emergency_alarm)", G, 1},
      {"temp", "enable", "1", false, "node_hwmon_temp_enable_celsius",
       "Hardware monitor for temperature (enable)", G, 1},
      {"temp", "auto_point1_pwm", "255", false, "node_hwmon_temp_auto_point1_pwm_celsius",
       "Hardware monitor for temperature (auto_point1_pwm)", G, 255},
      {"in", "min_alarm", "1", false, "node_hwmon_in_min_alarm_volts",
       "Hardware monitor for voltage (min_alarm)", G, 1},
      {"in", "lcrit_alarm", "1", false, "node_hwmon_in_lcrit_alarm_volts",
       "Hardware monitor for voltage (lcrit_alarm)", G, 1},
      {"in", "enable", "1", false, "node_hwmon_in_enable_volts",
       "Hardware monitor for voltage (enable)", G, 1},
      {"in", "beep", "1", false, "node_hwmon_in_beep_enabled",
       "Hardware monitor sensor has beeping enabled", G, 1},
      {"curr", "max_alarm", "1", false, "node_hwmon_curr_max_alarm_amps",
       "Hardware monitor for current (max_alarm)", G, 1},
      {"curr", "crit_alarm", "1", false, "node_hwmon_curr_crit_alarm_amps",
       "Hardware monitor for current (crit_alarm)", G, 1},
      {"power", "cap_alarm", "1", false, "node_hwmon_power_cap_alarm_watt",
       "Hardware monitor for power usage in watts (cap_alarm)", G, 1},
      {"power", "crit_alarm", "1", false, "node_hwmon_power_crit_alarm_watt",
       "Hardware monitor for power usage in watts (crit_alarm)", G, 1},
      {"power", "is_battery", "1", false, "node_hwmon_power_is_battery_watt",
       "Hardware monitor for power usage in watts (is_battery)", G, 1},
      {"power", "alarm", "1", false, "node_hwmon_power_alarm",
       "Hardware sensor alarm status (power)", G, 1},
      {"energy", "enable", "1", false, "node_hwmon_energy_enable_joule_total",
       "Hardware monitor for joules used so far (enable)", MetricKind::Counter, 1},
      {"humidity", "enable", "1", false, "node_hwmon_humidity_enable",
       "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity as a "
       "percentage) (enable)",
       G, 1},
      {"fan", "min_alarm", "1", false, "node_hwmon_fan_min_alarm",
       "Hardware monitor fan element min_alarm", G, 1},
      {"fan", "fault", "1", false, "node_hwmon_fan_fault", "Hardware sensor fault status (fan)", G,
       1},
      {"intrusion", "beep", "1", false, "node_hwmon_intrusion_beep_enabled",
       "Hardware monitor sensor has beeping enabled", G, 1},
  };
  ExpectRules(cases);
}

TEST(HwmonSensorTypesTest, FrequencyIsReportedOnlyForALabelledSensor) {
  // Same type and element as the last check of this test; only the label argument differs.
  const auto labelled = HwmonElementRule("freq", "input", false, true);
  ASSERT_TRUE(labelled.has_value());
  // Compares the whole rule at once, including the flag that the table helper expects to be false.
  EXPECT_EQ(*labelled,
            (ElementRule{"node_hwmon_freq_freq_mhz", "Hardware monitor for GPU frequency in MHz", G,
                         Scale::Micro, true}));
  // Hertz to megahertz: 1800000000 times one millionth is 1800.
  EXPECT_EQ(ApplyScale(labelled->scale, 1800000000), 1800);

  // Without a label there is no rule at all. The input does not fall back to the general "freq
  // element" rule that serves freq/min.
  EXPECT_FALSE(HwmonElementRule("freq", "input", false, false).has_value());
}

TEST(HwmonSensorTypesTest, LabelElementIsNoReading) {
  // The label argument is true here, so the missing rule is due to the element itself and not to
  // an unlabelled sensor.
  EXPECT_FALSE(HwmonElementRule("temp", "label", false, true).has_value());
}

TEST(HwmonSensorTypesTest, SensorValuesParseAsWholeDecimalNumbers) {
  const double inf = std::numeric_limits<double>::infinity();
  // The number must fill the whole text: a blank on either side, a hex prefix, a digit separator
  // or a second sign refuses it. The two ends of the range differ: "1e-400" is too small for a
  // double and gives 0, while "1e400" is too large and gives no value, although a spelled-out
  // infinity is accepted.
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
  // NaN equals nothing, itself included, so it cannot be a row of the table above and needs isnan.
  // A sign or a payload refuses it, as the "-nan" and "nan(1)" rows show.
  const auto nan = ParseSensorValue("NaN");
  ASSERT_TRUE(nan.has_value());
  EXPECT_TRUE(std::isnan(*nan));

  // Only a percentage may carry its sign, and only one, at its end.
  EXPECT_EQ(ParseElementValue(Scale::Percent, "95.0%"), 95.0);
  EXPECT_EQ(ParseElementValue(Scale::Percent, "95%%"), std::nullopt);
  EXPECT_EQ(ParseElementValue(Scale::Percent, "%95"), std::nullopt);
  // The sign alone leaves no digits to parse, so it is refused rather than read as 0.
  EXPECT_EQ(ParseElementValue(Scale::Percent, "%"), std::nullopt);
  // The same text without its second sign passes under Percent; other scales do not strip the
  // sign.
  EXPECT_EQ(ParseElementValue(Scale::Milli, "95%"), std::nullopt);
}

}  // namespace
}  // namespace quillmon::collectors
