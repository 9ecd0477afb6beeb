#include "metrics/value_format.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace quillmon::metrics {
namespace {

std::string Format(double value) {
  std::string out;
  AppendValue(out, value);
  return out;
}

TEST(ValueFormatTest, PrintsTheFixedForms) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1, "1"},
      {0, "0"},
      {-0.0, "0"},
      {-1, "-1"},
      {std::nan(""), "NaN"},
      {inf, "+Inf"},
      {-inf, "-Inf"},
      {1e6, "1e+06"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-5, "1.5e-05"},
      {999999, "999999"},
      {999999.5, "999999.5"},
      {100000, "100000"},
      {123456.789, "123456.789"},
      {17560473, "1.7560473e+07"},
      {-2500000, "-2.5e+06"},
      {42.5, "42.5"},
      {-0.25, "-0.25"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {1.2345e-123, "1.2345e-123"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {std::numeric_limits<double>::denorm_min(), "5e-324"},
      {18446744073709551615.0, "1.8446744073709552e+19"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value), c.text) << c.text;
}

// Whole numbers below a million print as the integer; from a million on,
// and just off a whole number, in the general form.
TEST(ValueFormatTest, PrintsWholeNumbersAsIntegers) {
  std::vector<int> wholes = {1, -1, 10, -10, 100'000, -100'000, 999'999, -999'999};
  for (int i = -999'999; i <= 999'999; i += 7919) wholes.push_back(i);
  for (const int whole : wholes) EXPECT_EQ(Format(whole), std::to_string(whole));
  EXPECT_EQ(Format(-1e6), "-1e+06");
  EXPECT_EQ(Format(999999.0000000001), "999999.0000000001");
  EXPECT_EQ(Format(-0.5), "-0.5");
  EXPECT_EQ(Format(std::nextafter(3.0, 4.0)), "3.0000000000000004");
}

// Millionths, thousandths and other short decimals: plain, reading back to
// the same value, and with no shorter text that would.
TEST(ValueFormatTest, PrintsShortDecimalsAsTheShortestPlainText) {
  std::vector<double> values = {0.0001, 0.000125, 0.5,           45.5,       0.1,
                                0.3,    1.000001, 999999.999999, 123.456789, 65.535,
                                3.3,    12.008,   0.012345,      120000,     45000.5};
  for (int k = 1; k < 2'000'000; k += 6'571) {
    values.push_back(k / 1000.0);     // millidegrees, millivolts
    values.push_back(k / 1e6);        // microwatts, microjoules
    values.push_back(k * 1.5 / 1e6);  // and some with fewer decimals
  }
  for (const double magnitude : values) {
    for (const double value : {magnitude, -magnitude}) {
      const std::string text = Format(value);
      EXPECT_EQ(std::stod(text), value) << text;
      if (std::abs(value) < 1e-4) {
        EXPECT_NE(text.find('e'), std::string::npos) << text;
        continue;
      }
      EXPECT_EQ(text.find('e'), std::string::npos) << text;
      EXPECT_TRUE(text.back() != '0' || text.find('.') == std::string::npos) << text;
      // One significant digit fewer never reads back to the value.
      std::string digits;
      for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
      }
      digits.erase(0, digits.find_first_not_of('0'));
      if (text.find('.') == std::string::npos) digits.erase(digits.find_last_not_of('0') + 1);
      const std::size_t significant = digits.size();
      if (significant > 1) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", static_cast<int>(significant - 1), value);
        EXPECT_NE(std::stod(shorter), value) << text << " vs " << shorter;
      }
    }
  }
}

// Whole numbers from a million to 2^53: the integer's digits without its
// trailing zeros, in exponent form; none shorter reads back to the value.
TEST(ValueFormatTest, PrintsLargeWholeNumbersWithTheirOwnDigits) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1e6, "1e+06"},
      {-1000001, "-1.000001e+06"},
      {9007199254740991.0, "9.007199254740991e+15"},
      {9007199254740992.0, "9.007199254740992e+15"},  // 2^53, by the general path
      // Far above 2^53 fewer digits than the integer's own can read back.
      {86072108615063712.0, "8.607210861506371e+16"},
      {1e15, "1e+15"},
      {123456789012345.0, "1.23456789012345e+14"},
      {31234567890000.0, "3.123456789e+13"},
  };
  for (const auto& c : cases) EXPECT_EQ(Format(c.value), c.text);
  std::uint64_t state = 1;
  for (int i = 0; i < 3000; ++i) {
    state = state * 6364136223846793005 + 1442695040888963407;
    // Sizes spread over the whole range, some with trailing zeros.
    const int digits = 7 + i % 10;
    auto whole =
        static_cast<double>((state >> 11) % static_cast<std::uint64_t>(std::pow(10, digits)));
    if (whole < 1e6) whole += 1e6;
    if (i % 3 == 0) whole = std::trunc(whole / 1000) * 1000;
    const double value = i % 2 ? whole : -whole;
    const std::string text = Format(value);
    EXPECT_EQ(std::stod(text), value) << text;
    const std::size_t e = text.find("e+");
    ASSERT_NE(e, std::string::npos) << text;
    const std::size_t significant = e - (text.front() == '-') - (text.find('.') < e ? 1 : 0);
    if (significant > 1) {
      char shorter[40];
      std::snprintf(shorter, sizeof shorter, "%.*e", static_cast<int>(significant - 2), value);
      EXPECT_NE(std::stod(shorter), value) << text << " vs " << shorter;
    }
  }
}

TEST(ValueFormatTest, ReadsBackToTheSameValue) {
  for (double value : {0.1, 1.0 / 3, 2.0 / 3 * 1e-7, 123456.7, 6.02214076e23, -9.999e-5}) {
    EXPECT_EQ(std::stod(Format(value)), value) << Format(value);
  }
}

}  // namespace
}  // namespace quillmon::metrics
