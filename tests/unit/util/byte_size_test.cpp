/*
 * Runs ParseByteSize over tables of accepted and refused texts. Decimal and binary units,
 * fractions and the upper limit of 64 bits are covered, and refusals are compared by their full
 * message.
 */
#include "util/byte_size.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmon {
namespace {

TEST(ByteSizeTest, ParsesNumberAndUnit) {
  // Fractions of a byte are cut off, so 1.9999 gives 1. The arithmetic must be exact: in double,
  // 2.01 * 1000 falls just below 2010 and would be cut to 2009, and near 15.99EiB doubles are 2048
  // apart.
  const struct {
    const char* text;
    std::uint64_t bytes;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"42b", 42},
      {"42 B", 42},
      {"10MB", 10000000},
      {"10MiB", 10485760},
      {"10mib", 10485760},
      {"10 mb ", 10000000},
      {"1.5k", 1500},
      {"1.5KiB", 1536},
      {"1,000", 1000},
      {"1,000 kB", 1000000},
      {"5.", 5},
      {".5k", 500},
      {"0.5", 0},
      {"1.9999", 1},
      {"2.01k", 2010},
      {"3gi", 3ULL << 30},
      {"2T", 2000000000000ULL},
      {"1pib", 1ULL << 50},
      {"1E", 1000000000000000000ULL},
      {"15.99EiB", 18435214858663483146ULL},
      {"18446744073709551615", 18446744073709551615ULL},
      {"0.000000000000000001e", 1},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseByteSize(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(*parsed, c.bytes) << c.text;
  }
}

TEST(ByteSizeTest, RefusesWhatIsNoSize) {
  // Unit names are reported in lower case, while "too large" repeats the text as given. 16EiB is
  // 16 * 2^60 = 2^64, one more than fits. Spaces are accepted after the number but not before it.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"10XB", "unhandled size name: xb"},
      {"10 Bytes", "unhandled size name: bytes"},
      {"1zb", "unhandled size name: zb"},
      {"-1", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {" 10MB", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {".", R"(strconv.ParseFloat: parsing ".": invalid syntax)"},
      {",", R"(strconv.ParseFloat: parsing "": invalid syntax)"},
      {"1.2.3k", R"(strconv.ParseFloat: parsing "1.2.3": invalid syntax)"},
      {"18446744073709551616", "too large: 18446744073709551616"},
      {"16EiB", "too large: 16EiB"},
      {"18446744073.709551616g", "too large: 18446744073.709551616g"},
      {"99999999999999999999999999999999999999999 kb",
       "too large: 99999999999999999999999999999999999999999 kb"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseByteSize(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace quillmon
