#include "collectors/hwmon_names.h"

#include <limits>

#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kDigits = "0123456789";

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' || c == '_';
}

// The code point in lower case when that is ASCII, else 0. Unicode lower-casing
// maps two non-ASCII letters onto ASCII ones: the capital I with dot above
// and the Kelvin sign.
char LowerAscii(char32_t codePoint) {
  if (codePoint >= 'A' && codePoint <= 'Z') return static_cast<char>(codePoint - 'A' + 'a');
  if (codePoint < 0x80) return static_cast<char>(codePoint);
  if (codePoint == 0x0130) return 'i';
  if (codePoint == 0x212A) return 'k';
  return 0;
}

// "_" followed by at least one character, none of them a line feed.
bool IsPropertySuffix(std::string_view text) {
  return text.size() >= 2 && text[0] == '_' && text.find('\n', 1) == std::string_view::npos;
}

std::optional<std::int64_t> ParseDigits(std::string_view digits) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : digits) {
    const int digit = c - '0';
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::string cleanMetricName(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  while (!text.empty()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeUtf8(text, codePoint);
    text.remove_prefix(length == 0 ? 1 : length);
    const char lower = length == 0 ? 0 : LowerAscii(codePoint);
    cleaned += IsNameChar(lower) ? lower : '_';
  }
  const auto first = cleaned.find_first_not_of('_');
  if (first == std::string::npos) return {};
  cleaned.erase(cleaned.find_last_not_of('_') + 1);
  cleaned.erase(0, first);
  return cleaned;
}

std::optional<SensorFileName> explodeSensorFilename(std::string_view name) {
  const std::size_t digitsStart = name.find_first_of(kDigits);
  if (name.empty() || digitsStart == 0) return std::nullopt;
  if (digitsStart == std::string_view::npos) return SensorFileName{name, 0, {}};

  std::size_t digitsEnd = name.find_first_not_of(kDigits, digitsStart);
  if (digitsEnd == std::string_view::npos) digitsEnd = name.size();
  const std::string_view rest = name.substr(digitsEnd);
  if (rest.empty() || IsPropertySuffix(rest)) {
    const auto number = ParseDigits(name.substr(digitsStart, digitsEnd - digitsStart));
    if (!number) return std::nullopt;
    return SensorFileName{name.substr(0, digitsStart), *number,
                          rest.empty() ? rest : rest.substr(1)};
  }

  // The digits cannot be followed by what stands after them, so the type
  // ends earlier, at an "_" that starts the property, and has no number.
  const std::size_t underscore = name.rfind('_', digitsStart - 1);
  if (underscore == std::string_view::npos || underscore == 0) return std::nullopt;
  if (!IsPropertySuffix(name.substr(underscore))) return std::nullopt;
  return SensorFileName{name.substr(0, underscore), 0, name.substr(underscore + 1)};
}

}  // namespace quillmon::collectors
