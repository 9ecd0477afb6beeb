/*
 * Checks, through tables of literal names, how metric names are rewritten to fit the classic
 * alphabet, which names already fit it, and how scheme names are read. Each escaping row runs one
 * name through all four schemes, so the row shows side by side where they differ. The last test
 * ties the scheme printer and the parser together as inverses.
 */
#include "metrics/name_escaping.h"

#include <gtest/gtest.h>

namespace quillmon::metrics {
namespace {

TEST(NameEscapingTest, EscapesNamesOutsideTheClassicAlphabet) {
  // Under Values an escaped name gets the prefix U__, an underscore becomes two, and a character
  // that may not stand there becomes its hex code point between underscores: 0xff turns into U__ +
  // _30_ + xff, since a digit may not come first.
  const struct {
    const char* name;
    const char* underscores;
    const char* dots;
    const char* values;
  } cases[] = {
      {"my.metric", "my_metric", "my_dot_metric", "U__my_2e_metric"},
      {"http.status:sum", "http_status:sum", "http_dot_status:sum", "U__http_2e_status:sum"},
      {"0xff", "_xff", "__xff", "U___30_xff"},
      {"node_perf_a-b_c", "node_perf_a_b_c", "node__perf__a__b__c", "U__node__perf__a_2d_b__c"},
      // Valid names pass unchanged under every scheme.
      {"node_hwmon_temp_celsius", "node_hwmon_temp_celsius", "node_hwmon_temp_celsius",
       "node_hwmon_temp_celsius"},
      {"a:b_9", "a:b_9", "a:b_9", "a:b_9"},
      // One replacement per code point, not per byte.
      {"temp_\xc2\xb0"
       "C",
       "temp__C", "temp____C", "U__temp___b0_C"},
      {"\xf0\x9f\x94\xa5", "_", "__", "U___1f525_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::Underscores), c.underscores) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::Dots), c.dots) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::Values), c.values) << c.name;
    EXPECT_EQ(EscapeName(c.name, EscapingScheme::AllowUtf8), c.name);
  }
}

TEST(NameEscapingTest, TellsLegacyValidNames) {
  for (const char* name : {"a", "_", ":", "node_x1", "A:b_C"}) {
    EXPECT_TRUE(IsLegacyValidName(name)) << name;
  }
  for (const char* name : {"", "1a", "a.b", "a-b", "a b", "caf\xc3\xa9"}) {
    EXPECT_FALSE(IsLegacyValidName(name)) << name;
  }
}

TEST(NameEscapingTest, ParsesOnlyTheFourSchemeNames) {
  for (auto scheme : {EscapingScheme::Underscores, EscapingScheme::Dots, EscapingScheme::Values,
                      EscapingScheme::AllowUtf8}) {
    EXPECT_EQ(ParseEscapingScheme(EscapingSchemeName(scheme)), scheme);
  }
  // The round trip above would pass with any spelling both functions shared; the literal pins this
  // one.
  EXPECT_EQ(ParseEscapingScheme("allow-utf-8"), EscapingScheme::AllowUtf8);
  EXPECT_EQ(ParseEscapingScheme("Underscores"), std::nullopt);
  EXPECT_EQ(ParseEscapingScheme(""), std::nullopt);
}

}  // namespace
}  // namespace quillmon::metrics
