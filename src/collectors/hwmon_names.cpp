#include "collectors/hwmon_names.h"

#include <limits>

#include "collectors/sysfs.h"
#include "util/ascii.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// The position of the first character from `from` on that is (or is not) a
// digit, or the text's size. A plain scan: find_first_of would look each
// character up in the set of digits.
std::size_t FindDigit(std::string_view text, std::size_t from, bool digit) {
  while (from < text.size() && IsDigit(text[from]) != digit) ++from;
  return from;
}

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

std::string_view LastComponent(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// "<device type>_<device name>" from the resolved device path, where the type
// is the directory the device sits in: .../pci0000:00/0000:00:18.3 gives
// "pci0000:00_0000:00:18_3". Empty when the device name cleans to nothing.
std::string DeviceChipName(std::string_view devicePath) {
  const std::string name = CleanMetricName(LastComponent(devicePath));
  if (name.empty()) return name;
  std::string_view parent =
      devicePath.substr(0, devicePath.size() - LastComponent(devicePath).size());
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  const std::string type = CleanMetricName(LastComponent(parent));
  return type.empty() ? name : type + '_' + name;
}

}  // namespace

std::string CleanMetricName(std::string_view text) {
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

std::optional<SensorFileName> ExplodeSensorFilename(std::string_view name) {
  const std::size_t digitsStart = FindDigit(name, 0, true);
  if (name.empty() || digitsStart == 0) return std::nullopt;
  if (digitsStart == name.size()) return SensorFileName{name, 0, {}};

  const std::size_t digitsEnd = FindDigit(name, digitsStart, false);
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

Result<std::string> HwmonName(const sysfs::Dir& dir) {
  if (const auto device = sysfs::ResolveLinks({dir, "device"})) {
    if (std::string name = DeviceChipName(*device); !name.empty()) return name;
  }
  if (const auto content = sysfs::ReadWholeAttribute({dir, "name"}); content && !content->empty()) {
    if (std::string name = CleanMetricName(*content); !name.empty()) return name;
  }
  const auto resolved = sysfs::ResolveLinks(dir.Path());
  if (!resolved) return Fail(resolved.error());
  if (std::string name = CleanMetricName(LastComponent(*resolved)); !name.empty()) return name;
  return Fail(Error("Could not derive a monitoring name for " + dir.Path()));
}

Result<std::string> HwmonHumanReadableChipName(const sysfs::Dir& dir) {
  const auto content = sysfs::ReadWholeAttribute({dir, "name"});
  if (!content) return Fail(content.error());
  if (!content->empty()) {
    if (std::string chipType = CleanMetricName(*content); !chipType.empty()) return chipType;
  }
  return Fail(Error("Could not derive a human-readable chip type for " + dir.Path()));
}

}  // namespace quillmon::collectors
