#include "util/number_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace quillmon {
namespace {

TEST(NumberParseTest, IntegersTakeTheirBaseFromThePrefix) {
  const struct {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"+7", 7},
      {"0x10", 16},
      {"0X1f", 31},
      {"010", 8},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"08", std::nullopt},
      {"", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseIntAnyBase(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().Kind(), ErrorKind::NumberFormat) << c.text;
    }
  }
}

TEST(NumberParseTest, ErrorsReadLikeStrconv) {
  EXPECT_EQ(ParseIntAnyBase("abc").error().Message(),
            R"(strconv.ParseInt: parsing "abc": invalid syntax)");
  EXPECT_EQ(ParseDecimalUint("18446744073709551616").error().Message(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
  EXPECT_EQ(*ParseDecimalUint("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(ParseDecimalInt("0x10").has_value());
  EXPECT_EQ(*ParseDecimalInt("010"), 10);
}

}  // namespace
}  // namespace quillmon
