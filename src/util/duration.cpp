/*
 * Converts between duration text and signed 64-bit nanosecond counts. Both parsers share Parse,
 * which walks the text as pairs of number and unit, with helpers that consume what they read, and
 * sums unsigned magnitudes before it applies the sign. FormatDuration goes the other way and fills
 * a buffer from its last byte backwards, so the smallest unit is written first and the helpers
 * pass the moving start along.
 */
#include "util/duration.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "util/ascii.h"
#include "util/go_quote.h"

namespace quillmon {
namespace {

constexpr std::uint64_t kNanosecond = 1;
constexpr std::uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr std::uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::uint64_t kSecond = 1000 * kMillisecond;
constexpr std::uint64_t kMinute = 60 * kSecond;
constexpr std::uint64_t kHour = 60 * kMinute;
constexpr std::uint64_t kDay = 24 * kHour;
constexpr std::uint64_t kWeek = 7 * kDay;

// The magnitude of the most negative duration; positive ones stop one below.
constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;

constexpr std::array<std::pair<std::string_view, std::uint64_t>, 8> kUnits{{
    {"ns", kNanosecond},
    {"us", kMicrosecond},
    {"\xc2\xb5s", kMicrosecond},  // U+00B5 micro sign
    {"\xce\xbcs", kMicrosecond},  // U+03BC Greek small letter mu
    {"ms", kMillisecond},
    {"s", kSecond},
    {"m", kMinute},
    {"h", kHour},
}};

// Days and weeks stay out of the table, so ParseDuration rejects "2d" as an unknown unit while
// ParseDurationWithDays takes it.
std::optional<std::uint64_t> UnitLength(std::string_view unit, bool withDays) {
  for (const auto& [name, length] : kUnits) {
    if (name == unit) return length;
  }
  if (withDays && unit == "d") return kDay;
  if (withDays && unit == "w") return kWeek;
  return std::nullopt;
}

// Consumes the leading digits of `text`; nothing when the value passes 2^63.
std::optional<std::uint64_t> LeadingInt(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Testing before the multiplication keeps it from wrapping; the test after it catches the last
    // digit. 922337203685477580 passes here, then a further 8 gives exactly 2^63 and a 9 is one
    // too many.
    if (value > kMaxMagnitude / 10) return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    if (value > kMaxMagnitude) return std::nullopt;
  }
  text.remove_prefix(i);
  return value;
}

// Consumes the leading digits of a fraction. Digits past what 63 bits hold
// are skipped: they are below a nanosecond for every unit.
struct Fraction {
  // The fraction's value is digits / scale: "25" gives 25 and 100, "05" gives 5 and 100, so
  // leading zeros count through the scale.
  std::uint64_t digits = 0;
  double scale = 1;
};
Fraction LeadingFraction(std::string_view& text) {
  Fraction fraction;
  bool full = false;
  std::size_t i = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    // Surplus digits are still stepped over, or Parse would find a digit where the unit should
    // start.
    if (full) continue;
    if (fraction.digits > (kMaxMagnitude - 1) / 10) {
      full = true;
      continue;
    }
    fraction.digits = fraction.digits * 10 + static_cast<std::uint64_t>(text[i] - '0');
    fraction.scale *= 10;
  }
  text.remove_prefix(i);
  return fraction;
}

Result<std::chrono::nanoseconds> Parse(std::string_view original, bool withDays) {
  const auto invalid = [&] { return Fail(Error("time: invalid duration " + GoQuote(original))); };
  std::string_view text = original;
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit. The sign is already gone, so "-0" passes too.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return invalid();

  std::uint64_t total = 0;
  while (!text.empty()) {
    if (!(text[0] == '.' || IsDigit(text[0]))) return invalid();
    // LeadingInt gives 0 both for "0" and for no digits, so the change in length tells the two
    // apart: ".5s" passes on its fraction alone, while a lone "." has neither part and fails
    // below.
    const std::size_t before = text.size();
    const std::optional<std::uint64_t> whole = LeadingInt(text);
    if (!whole) return invalid();
    const bool hasWhole = text.size() != before;

    Fraction fraction;
    bool hasFraction = false;
    if (!text.empty() && text[0] == '.') {
      text.remove_prefix(1);
      const std::size_t afterPoint = text.size();
      fraction = LeadingFraction(text);
      hasFraction = text.size() != afterPoint;
    }
    if (!hasWhole && !hasFraction) return invalid();

    std::size_t unitLength = 0;
    // The unit runs to the next digit or point, so "1h30m" yields "h" first. A space joins the
    // name: "1h 30m" fails on the unit "h ".
    while (unitLength < text.size() && text[unitLength] != '.' && !IsDigit(text[unitLength])) {
      ++unitLength;
    }
    if (unitLength == 0) {
      return Fail(Error("time: missing unit in duration " + GoQuote(original)));
    }
    const std::string_view unitName = text.substr(0, unitLength);
    text.remove_prefix(unitLength);
    const std::optional<std::uint64_t> unit = UnitLength(unitName, withDays);
    if (!unit) {
      return Fail(
          Error("time: unknown unit " + GoQuote(unitName) + " in duration " + GoQuote(original)));
    }

    // Dividing the limit avoids a product that could wrap before it is checked.
    if (*whole > kMaxMagnitude / *unit) return invalid();
    std::uint64_t value = *whole * *unit;
    if (fraction.digits > 0) {
      // A double keeps fractions of the largest unit exact to the nanosecond.
      value += static_cast<std::uint64_t>(static_cast<double>(fraction.digits) *
                                          (static_cast<double>(*unit) / fraction.scale));
      if (value > kMaxMagnitude) return invalid();
    }
    total += value;
    if (total > kMaxMagnitude) return invalid();
  }
  if (negative) {
    // Unsigned negation lets a magnitude of 2^63 become the minimum, which has no positive
    // counterpart.
    return std::chrono::nanoseconds(static_cast<std::int64_t>(0 - total));
  }
  if (total > kMaxMagnitude - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

// Writes `value` / 10^precision into the end of `buffer`, before `end`, with
// the fraction's trailing zeros dropped. Returns the new start.
std::size_t PutFraction(char* buffer, std::size_t end, std::uint64_t& value, int precision) {
  // Once a nonzero digit is seen, the zeros to its left are kept. 1500000000 with precision 9
  // writes ".5" and leaves 1 in `value` for PutInt.
  bool printed = false;
  for (int i = 0; i < precision; ++i) {
    const char digit = static_cast<char>('0' + value % 10);
    printed = printed || digit != '0';
    if (printed) buffer[--end] = digit;
    value /= 10;
  }
  if (printed) buffer[--end] = '.';
  return end;
}

std::size_t PutInt(char* buffer, std::size_t end, std::uint64_t value) {
  // The body runs once even for 0, which gives the "0m" in "168h0m0s".
  do {
    buffer[--end] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  return end;
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  return Parse(text, false);
}

Result<std::chrono::nanoseconds> ParseDurationWithDays(std::string_view text) {
  return Parse(text, true);
}

std::string FormatDuration(std::chrono::nanoseconds duration) {
  const std::int64_t count = duration.count();
  const bool negative = count < 0;
  // Negating after the cast also works for the minimum, whose signed negation would overflow.
  std::uint64_t value =
      negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  // The longest text, "-2562047h47m16.854775808s", takes 25 bytes.
  char buffer[32];
  std::size_t start = sizeof buffer;
  if (value < kSecond) {
    // Below a second the largest fitting unit is used: "1.5ms", "800ns".
    if (value == 0) return "0s";
    int precision = 0;
    if (value < kMicrosecond) {
      buffer[--start] = 's';
      buffer[--start] = 'n';
    } else if (value < kMillisecond) {
      precision = 3;
      buffer[--start] = 's';
      // The two UTF-8 bytes of U+00B5 go in last byte first, as the buffer fills backwards.
      buffer[--start] = '\xb5';
      buffer[--start] = '\xc2';
    } else {
      precision = 6;
      buffer[--start] = 's';
      buffer[--start] = 'm';
    }
    start = PutFraction(buffer, start, value, precision);
    start = PutInt(buffer, start, value);
  } else {
    buffer[--start] = 's';
    start = PutFraction(buffer, start, value, 9);
    // For 90 seconds this writes 30 and leaves 1 minute, so the text becomes "1m30s"; hours are
    // left out because nothing remains for them.
    start = PutInt(buffer, start, value % 60);
    value /= 60;
    if (value > 0) {
      buffer[--start] = 'm';
      start = PutInt(buffer, start, value % 60);
      value /= 60;
      if (value > 0) {
        buffer[--start] = 'h';
        start = PutInt(buffer, start, value);
      }
    }
  }
  if (negative) buffer[--start] = '-';
  return std::string(buffer + start, sizeof buffer - start);
}

}  // namespace quillmon
