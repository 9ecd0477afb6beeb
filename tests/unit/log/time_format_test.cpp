/*
 * Pins the exact text of three time formats against fixed instants, each built from whole epoch
 * seconds plus nanoseconds. Two of the formats follow the local zone, so a scoped zone is set
 * before each call; the millisecond format is run under several zones to show that it ignores
 * them.
 */
#include "log/time_format.h"

#include <gtest/gtest.h>

#include "log_test_support.h"

namespace quillmon::log {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// The parts are added, so -1 and 500000000 mean half a second before the epoch, 23:59:59.5. The
// cast is needed where the system clock ticks more coarsely than nanoseconds, as that conversion
// is not implicit.
system_clock::time_point At(long long epochSeconds, long long nanos) {
  return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
      seconds(epochSeconds) + nanoseconds(nanos)));
}

// 1714566605 is 2024-05-01 12:30:05 UTC.
TEST(TimeFormatTest, Rfc3339TrimsTheFractionAndNamesTheZone) {
  // POSIX zone strings count hours west of UTC, so the sign is the reverse of the printed offset:
  // "IST-5:30" gives +05:30 and "BRT+3" gives -03:00. The CET rule runs summer time from the last
  // Sunday of March to the last of October, hence +01:00 in January and +02:00 in May.
  const struct {
    const char* zone;
    long long epochSeconds;
    long long nanos;
    std::string expected;
  } cases[] = {
      {"UTC0", 1714566605, 0, "2024-05-01T12:30:05Z"},
      {"UTC0", 1714566605, 120000000, "2024-05-01T12:30:05.12Z"},
      {"UTC0", 1714566605, 1, "2024-05-01T12:30:05.000000001Z"},
      {"UTC0", 1714566605, 999999999, "2024-05-01T12:30:05.999999999Z"},
      {"UTC0", -1, 500000000, "1969-12-31T23:59:59.5Z"},
      {"IST-5:30", 1714566605, 250000000, "2024-05-01T18:00:05.25+05:30"},
      {"BRT+3", 1714566605, 0, "2024-05-01T09:30:05-03:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1704112200, 0, "2024-01-01T13:30:00+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1714566605, 0, "2024-05-01T14:30:05+02:00"},
  };
  for (const auto& c : cases) {
    testing::ScopedTimeZone zone(c.zone);
    EXPECT_EQ(FormatRfc3339Nano(At(c.epochSeconds, c.nanos)), c.expected)
        << c.zone << " " << c.epochSeconds << " " << c.nanos;
  }
}

// The structured layouts' time: UTC whatever the zone, exactly three
// digits, the rest of the second cut off, not rounded.
TEST(TimeFormatTest, UtcMillisIgnoresTheZoneAndCutsToMilliseconds) {
  const struct {
    long long epochSeconds;
    long long nanos;
    std::string expected;
  } cases[] = {
      {1714566605, 0, "2024-05-01T12:30:05.000Z"},
      {1714566605, 120000000, "2024-05-01T12:30:05.120Z"},
      {1714566605, 999999999, "2024-05-01T12:30:05.999Z"},
      {-1, 500000000, "1969-12-31T23:59:59.500Z"},
  };
  for (const char* zone : {"UTC0", "IST-5:30", "BRT+3"}) {
    testing::ScopedTimeZone scoped(zone);
    for (const auto& c : cases) {
      EXPECT_EQ(FormatUtcMillis(At(c.epochSeconds, c.nanos)), c.expected)
          << zone << " " << c.epochSeconds << " " << c.nanos;
    }
  }
}

// Unlike the RFC 3339 form, the offset has no colon and the zone's abbreviation follows it,
// changing from CET to CEST with the season.
TEST(TimeFormatTest, ReadableFormShowsOffsetAndZoneName) {
  testing::ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(FormatReadableTime(At(1714566605, 500000000)), "2024-05-01 14:30:05.5 +0200 CEST");
  EXPECT_EQ(FormatReadableTime(At(1704112200, 0)), "2024-01-01 13:30:00 +0100 CET");
}

}  // namespace
}  // namespace quillmon::log
