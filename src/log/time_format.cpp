/*
 * Turns a time point into text, in local time with a trimmed fraction or in UTC with exactly three
 * decimals. Either way the time since the epoch is split into whole seconds, which the C library
 * converts to calendar fields, and a remainder that becomes the fraction. localtime_r and gmtime_r
 * fill the caller's own struct, so threads share no result buffer.
 */
#include "log/time_format.h"

#include <fmt/format.h>

#include <cstdlib>
#include <ctime>
#include <string_view>

namespace quillmon::log {
namespace {

struct LocalTime {
  std::tm fields{};
  long nanoseconds = 0;
};

LocalTime ToLocal(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
  // floor, unlike a truncating cast, keeps the remainder from 0 to 999999999 before 1970 too:
  // -0.25 s becomes second -1 plus 750000000 ns.
  const auto whole = floor<seconds>(sinceEpoch);
  LocalTime local;
  local.nanoseconds = static_cast<long>((sinceEpoch - whole).count());
  const std::time_t seconds = static_cast<std::time_t>(whole.count());
  localtime_r(&seconds, &local.fields);
  return local;
}

// ".123" for 123000000 ns; nothing for 0.
std::string TrimmedFraction(long nanoseconds) {
  if (nanoseconds == 0) return {};
  // The leading zeros keep each digit's place: 5000000 ns becomes "005000000" and then ".005". As
  // zero has returned above, a non-zero digit is found.
  std::string digits = fmt::format("{:09d}", nanoseconds);
  digits.erase(digits.find_last_not_of('0') + 1);
  return "." + digits;
}

std::string DateAndClock(const std::tm& t, char separator) {
  // tm_year counts from 1900 and tm_mon from 0, hence the two additions.
  return fmt::format("{:04d}-{:02d}-{:02d}{}{:02d}:{:02d}:{:02d}", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, separator, t.tm_hour, t.tm_min, t.tm_sec);
}

// "+05:30" or "-0300", as the separator between hours and minutes says.
std::string ZoneOffset(long offsetSeconds, std::string_view separator) {
  // The sign is printed separately, so the division works on the magnitude: -12600 s gives 210
  // minutes and "-03:30". Odd seconds in an offset are dropped.
  const long minutes = std::labs(offsetSeconds) / 60;
  return fmt::format("{}{:02d}{}{:02d}", offsetSeconds < 0 ? '-' : '+', minutes / 60, separator,
                     minutes % 60);
}

}  // namespace

std::string FormatRfc3339Nano(std::chrono::system_clock::time_point time) {
  const LocalTime local = ToLocal(time);
  std::string text = DateAndClock(local.fields, 'T') + TrimmedFraction(local.nanoseconds);
  // Tests the offset and not the zone's name, so local time in a zone that is at zero offset at
  // that moment also ends in "Z".
  if (local.fields.tm_gmtoff == 0) return text + "Z";
  return text + ZoneOffset(local.fields.tm_gmtoff, ":");
}

std::string FormatUtcMillis(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = duration_cast<milliseconds>(time.time_since_epoch());
  const auto whole = floor<seconds>(sinceEpoch);
  const std::time_t seconds = static_cast<std::time_t>(whole.count());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // Padded to three digits, so 7 ms prints as ".007" and the text keeps its width.
  return fmt::format("{}.{:03d}Z", DateAndClock(utc, 'T'), (sinceEpoch - whole).count());
}

std::string FormatReadableTime(std::chrono::system_clock::time_point time) {
  const LocalTime local = ToLocal(time);
  // A zero offset is spelt "+0000" here, not "Z", and the zone's abbreviation follows when there
  // is one.
  return fmt::format("{}{} {} {}", DateAndClock(local.fields, ' '),
                     TrimmedFraction(local.nanoseconds), ZoneOffset(local.fields.tm_gmtoff, ""),
                     local.fields.tm_zone ? local.fields.tm_zone : "");
}

}  // namespace quillmon::log
