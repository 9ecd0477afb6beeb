/*
 * Turns text such as "1.5k" into a byte count, using integers throughout. ParseByteSize splits off
 * the leading run of digits, points and commas, looks up the rest as a unit in lower case, then
 * adds the whole part times the factor and the cut fraction times the factor. The number is
 * checked before the unit, so text with both wrong reports the number.
 */
#include "util/byte_size.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "util/ascii.h"
#include "util/file_read.h"

namespace quillmon {
namespace {

__extension__ typedef unsigned __int128 Wide;

// The first value that no longer fits the 64-bit result; it takes the wider type to hold it at
// all.
constexpr Wide kLimit = Wide{1} << 64;

std::optional<std::uint64_t> UnitFactor(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, std::uint64_t>, 26> kUnits{{
      {"", 1},
      {"b", 1},
      {"k", 1000ULL},
      {"kb", 1000ULL},
      {"ki", 1ULL << 10},
      {"kib", 1ULL << 10},
      {"m", 1000'000ULL},
      {"mb", 1000'000ULL},
      {"mi", 1ULL << 20},
      {"mib", 1ULL << 20},
      {"g", 1000'000'000ULL},
      {"gb", 1000'000'000ULL},
      {"gi", 1ULL << 30},
      {"gib", 1ULL << 30},
      {"t", 1000'000'000'000ULL},
      {"tb", 1000'000'000'000ULL},
      {"ti", 1ULL << 40},
      {"tib", 1ULL << 40},
      {"p", 1000'000'000'000'000ULL},
      {"pb", 1000'000'000'000'000ULL},
      {"pi", 1ULL << 50},
      {"pib", 1ULL << 50},
      {"e", 1000'000'000'000'000'000ULL},
      {"eb", 1000'000'000'000'000'000ULL},
      {"ei", 1ULL << 60},
      {"eib", 1ULL << 60},
  }};
  for (const auto& [name, factor] : kUnits) {
    if (name == unit) return factor;
  }
  return std::nullopt;
}

std::string ToLowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// floor(0.<digits> * factor), exactly: working from the last digit, each
// step divides by ten and only the whole part of the running value matters.
Wide FractionTimes(std::string_view digits, std::uint64_t factor) {
  // For "2.01k" the digits run 1, then 0: (1 * 1000 + 0) / 10 is 100, then (0 * 1000 + 100) / 10
  // is 10. The running value stays below the factor however many digits there are.
  Wide carried = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    carried = (static_cast<Wide>(*it - '0') * factor + carried) / 10;
  }
  return carried;
}

}  // namespace

Result<std::uint64_t> ParseByteSize(std::string_view text) {
  std::size_t numberEnd = 0;
  while (numberEnd < text.size() &&
         (IsDigit(text[numberEnd]) || text[numberEnd] == '.' || text[numberEnd] == ',')) {
    ++numberEnd;
  }
  std::string number;
  for (char c : text.substr(0, numberEnd)) {
    if (c != ',') number += c;
  }
  const std::size_t point = number.find('.');
  const std::string_view whole = std::string_view(number).substr(0, point);
  const std::string_view fraction =
      point == std::string::npos ? std::string_view() : std::string_view(number).substr(point + 1);
  // "5." and ".5" pass, while "." alone, an empty number or a second point fails.
  if ((whole.empty() && fraction.empty()) || fraction.find('.') != std::string_view::npos) {
    return Fail(Error::NumberFormat("ParseFloat", number, "invalid syntax"));
  }

  const std::string unit = ToLowerAscii(TrimSpace(text.substr(numberEnd)));
  const std::optional<std::uint64_t> factor = UnitFactor(unit);
  if (!factor) return Fail(Error("unhandled size name: " + unit));

  // Exact arithmetic, so that "2.01k" is 2010 bytes, not the 2009 that a double gives.
  Wide bytes = 0;
  for (char digit : whole) {
    bytes = bytes * 10 + static_cast<Wide>(digit - '0');
    // Stopping here keeps a long run of digits from wrapping 128 bits. Below the limit, the
    // product with the largest factor, 2^60, stays under 2^124.
    if (bytes >= kLimit) break;
  }
  if (bytes < kLimit) bytes = bytes * *factor + FractionTimes(fraction, *factor);
  if (bytes >= kLimit) return Fail(Error("too large: " + std::string(text)));
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace quillmon
