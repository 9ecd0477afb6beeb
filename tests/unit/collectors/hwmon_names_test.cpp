#include "collectors/hwmon_names.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmon::collectors {
namespace {

TEST(HwmonNamesTest, CleaningKeepsLowerCaseLettersDigitsColonsAndUnderscores) {
  const struct {
    std::string_view text;
    std::string_view cleaned;
  } cases[] = {
      {"coretemp.0", "coretemp_0"},
      {"0000:00:18.3", "0000:00:18_3"},
      {"nct6775\n", "nct6775"},
      {"a..b", "a__b"},
      {"__CPU Fan-1__", "cpu_fan_1"},
      {"...", ""},
      {"", ""},
      // One character, whatever its length in bytes, becomes one "_".
      {"a\xC3\xA9z", "a_z"},
      {"a\xE2\x82\xACz", "a_z"},
      // Each byte that is not valid UTF-8 counts as one character.
      {"a\xFFz", "a_z"},
      {"a\xE2\x82z", "a__z"},
      // Unicode lower-casing turns the Kelvin sign and the dotted capital I
      // into ASCII letters.
      {"\xE2\x84\xAA"
       "10",
       "k10"},
      {"\xC4\xB0"
       "t",
       "it"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CleanMetricName(c.text), c.cleaned) << '"' << c.text << '"';
  }
}

TEST(HwmonNamesTest, SensorFileNamesSplitIntoTypeNumberAndProperty) {
  const struct {
    std::string_view name;
    std::string_view type;
    std::int64_t number;
    std::string_view property;
  } cases[] = {
      {"temp1_input", "temp", 1, "input"},
      {"temp1_crit_alarm", "temp", 1, "crit_alarm"},
      {"temp01_input", "temp", 1, "input"},
      {"fan2", "fan", 2, ""},
      {"in10_label2", "in", 10, "label2"},
      {"beep_enable", "beep_enable", 0, ""},
      {"update_interval", "update_interval", 0, ""},
      {"name", "name", 0, ""},
      {"temp_", "temp_", 0, ""},
      {"temp9223372036854775807", "temp", INT64_MAX, ""},
      // When the digits cannot end the type, the type gives back its tail
      // from its last "_" as the property.
      {"fan_x1_", "fan", 0, "x1_"},
      {"cpu_core2input", "cpu", 0, "core2input"},
  };
  for (const auto& c : cases) {
    const auto parts = ExplodeSensorFilename(c.name);
    ASSERT_TRUE(parts.has_value()) << c.name;
    EXPECT_EQ(parts->type, c.type) << c.name;
    EXPECT_EQ(parts->number, c.number) << c.name;
    EXPECT_EQ(parts->property, c.property) << c.name;
  }
}

TEST(HwmonNamesTest, NamesOutsideTheGrammarDoNotFit) {
  for (const std::string_view name : {
           "in0input",                        // no "_" before the property
           "temp1_",                          // "_" with nothing after it
           "1temp_input",                     // no type
           "",                                //
           "temp1_in\nput",                   // a property never holds a line feed
           "temp9223372036854775808_input",   // digits overflow
           "temp99999999999999999999999999",  //
       }) {
    EXPECT_FALSE(ExplodeSensorFilename(name).has_value()) << '"' << name << '"';
  }
}

}  // namespace
}  // namespace quillmon::collectors
