/*
 * Checks parsing and formatting of durations in Go's syntax, held as signed 64-bit nanoseconds.
 * ParseDuration stops at hours, while ParseDurationWithDays also takes days and weeks.
 * FormatDuration writes the form that ParseDuration reads, and the last test sends values through
 * both. Many cases sit right at the limits of the range, where a product or a sum of parts can
 * overflow.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace quillmon {
namespace {

using std::chrono::hours;
using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// As nanoseconds this is 2562047h47m16.854775807s, about 292 years.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
// Lies one further from zero than kMax, so 9223372036854775808ns is valid with a minus sign and
// refused without one.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(DurationTest, ParsesGoSyntax) {
  // Parts are added up, even when a unit repeats: 2s3s is 5s. The two escaped spellings of
  // microseconds are the micro sign (U+00B5) and the Greek letter mu (U+03BC), which look alike
  // but differ in bytes.
  const struct {
    const char* text;
    nanoseconds expected;
  } cases[] = {
      {"0", nanoseconds(0)},
      {"-0", nanoseconds(0)},
      {"+0", nanoseconds(0)},
      {"0s", nanoseconds(0)},
      {"1s", seconds(1)},
      {"168h", hours(168)},
      {"1h30m", minutes(90)},
      {"-1.5h", -minutes(90)},
      {"+5m", minutes(5)},
      {"1.5s", milliseconds(1500)},
      {".5s", milliseconds(500)},
      {"5.s", seconds(5)},
      {"100ms", milliseconds(100)},
      {"10us", microseconds(10)},
      {"10\xc2\xb5s", microseconds(10)},
      {"10\xce\xbcs", microseconds(10)},
      {"7ns", nanoseconds(7)},
      {"1h1m1s1ms1us1ns",
       hours(1) + minutes(1) + seconds(1) + milliseconds(1) + microseconds(1) + nanoseconds(1)},
      {"2s3s", seconds(5)},
      {"0.000000001s", nanoseconds(1)},
      // Digits past nanosecond precision are dropped, not rounded.
      {"1.0000000019s", nanoseconds(1000000001)},
      {"9223372036854775807ns", nanoseconds(kMax)},
      {"-9223372036854775808ns", nanoseconds(kMin)},
      {"2562047h47m16.854775807s", nanoseconds(kMax)},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDuration(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
    // Compares plain counts, so a failure prints nanoseconds as numbers.
    EXPECT_EQ(parsed->count(), c.expected.count()) << c.text;
  }
}

TEST(DurationTest, RefusesBadText) {
  // Overflow is caught at different steps. 99999999999999999999 is too big as a number,
  // 9223372036854775807s fits until it is multiplied by 10^9, and in 2562047h47m17s each part fits
  // but the sum passes kMax by about 0.145s. In "1 s" the space is taken as part of the unit, and
  // in 1.2.3s the second point stands where a unit should be.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"-", R"(time: invalid duration "-")"},
      {"1", R"(time: missing unit in duration "1")"},
      {"1h2", R"(time: missing unit in duration "1h2")"},
      {"s", R"(time: invalid duration "s")"},
      {".s", R"(time: invalid duration ".s")"},
      {"1.2.3s", R"(time: missing unit in duration "1.2.3s")"},
      {" 1s", R"(time: invalid duration " 1s")"},
      {"1 s", R"(time: unknown unit " s" in duration "1 s")"},
      {"1x", R"(time: unknown unit "x" in duration "1x")"},
      {"1S", R"(time: unknown unit "S" in duration "1S")"},
      // Days and weeks belong to the command line only.
      {"7d", R"(time: unknown unit "d" in duration "7d")"},
      {"1w", R"(time: unknown unit "w" in duration "1w")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"9223372036854775807s", R"(time: invalid duration "9223372036854775807s")"},
      {"2562048h", R"(time: invalid duration "2562048h")"},
      {"2562047h47m17s", R"(time: invalid duration "2562047h47m17s")"},
      {"99999999999999999999ns", R"(time: invalid duration "99999999999999999999ns")"},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDuration(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().Message(), c.message);
  }
}

TEST(DurationTest, DaysAndWeeksOnlyWhereAllowed) {
  // A day counts as 24 hours and a week as 168, so 1w3d12h is 168 + 72 + 12 = 252 hours.
  const struct {
    const char* text;
    nanoseconds expected;
  } cases[] = {
      {"2d", hours(48)},     {"1w", hours(168)},  {"1w3d12h", hours(168 + 72 + 12)},
      {"0.5d", hours(12)},   {"-1d", -hours(24)}, {"1s", seconds(1)},
      {"0", nanoseconds(0)},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseDurationWithDays(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
    EXPECT_EQ(parsed->count(), c.expected.count()) << c.text;
  }
  // 15251 weeks are 2562168 hours, past the limit of about 2562047. 15250 weeks, or 2562000 hours,
  // would still fit.
  const auto tooLong = ParseDurationWithDays("15251w");
  ASSERT_FALSE(tooLong.has_value());
  EXPECT_EQ(tooLong.error().Message(), R"(time: invalid duration "15251w")");
  EXPECT_FALSE(ParseDurationWithDays("1y").has_value());
}

TEST(DurationTest, FormatsLikeGo) {
  // Below one second a single unit with a fraction is used, so 1100ns becomes 1.1 microseconds.
  // From one minute up the smaller units are written even when zero, as in 1h0m0s, and hours are
  // not grouped into days. kMin has no positive counterpart in int64_t, so simply negating it
  // would overflow.
  const struct {
    nanoseconds duration;
    const char* text;
  } cases[] = {
      {nanoseconds(0), "0s"},
      {nanoseconds(1), "1ns"},
      {nanoseconds(1100), "1.1\xc2\xb5s"},
      {microseconds(2), "2\xc2\xb5s"},
      {milliseconds(1) + microseconds(500), "1.5ms"},
      {milliseconds(999), "999ms"},
      {seconds(1), "1s"},
      {milliseconds(1500), "1.5s"},
      {seconds(90), "1m30s"},
      {minutes(60), "1h0m0s"},
      {hours(168), "168h0m0s"},
      {-seconds(1), "-1s"},
      {nanoseconds(kMax), "2562047h47m16.854775807s"},
      {nanoseconds(kMin), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.duration), c.text);
}

TEST(DurationTest, FormattedDurationsParseBack) {
  // Picked for the awkward forms: 1100ns is written with the micro sign, 25 hours and 3ns needs
  // nine decimals (25h0m0.000000003s), and kMin has to survive in both directions.
  const nanoseconds durations[] = {nanoseconds(1),     nanoseconds(1100),
                                   milliseconds(1500), hours(25) + nanoseconds(3),
                                   -minutes(90),       nanoseconds(kMin)};
  for (const nanoseconds d : durations) {
    const auto parsed = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(parsed.has_value()) << FormatDuration(d);
    EXPECT_EQ(parsed->count(), d.count());
  }
}

}  // namespace
}  // namespace quillmon
