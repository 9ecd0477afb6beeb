/*
 * Derives the names of a hwmon chip directory from its sysfs links and its "name" file, keeping no
 * state between calls. hwmonName tries three sources in turn and fails only when the last one
 * does, while hwmonHumanReadableChipName has the "name" file alone. Candidates pass through
 * cleanMetricName before they are used.
 */
#include "collectors/hwmon_chip.h"

#include <string_view>

#include "collectors/hwmon_names.h"
#include "collectors/sysfs.h"

namespace quillmon::collectors {
namespace {

// Without a slash, npos + 1 wraps to 0 and the whole path is returned; a trailing slash gives an
// empty view.
std::string_view LastComponent(std::string_view path) {
  return path.substr(path.rfind('/') + 1);
}

// "<device type>_<device name>" from the resolved device path, where the type
// is the directory the device sits in: .../pci0000:00/0000:00:18.3 gives
// "pci0000:00_0000:00:18_3". Empty when the device name cleans to nothing.
std::string DeviceChipName(std::string_view devicePath) {
  const std::string name = cleanMetricName(LastComponent(devicePath));
  if (name.empty()) return name;
  // This cut leaves a trailing slash, which has to go or the type would come out empty.
  std::string_view parent =
      devicePath.substr(0, devicePath.size() - LastComponent(devicePath).size());
  while (!parent.empty() && parent.back() == '/') parent.remove_suffix(1);
  const std::string type = cleanMetricName(LastComponent(parent));
  return type.empty() ? name : type + '_' + name;
}

}  // namespace

Result<std::string> hwmonName(const std::string& dir) {
  if (const auto device = sysfs::ResolveLinks(dir + "/device")) {
    if (std::string name = DeviceChipName(*device); !name.empty()) return name;
  }
  if (const auto content = sysfs::ReadFile(dir + "/name"); content && !content->empty()) {
    if (std::string name = cleanMetricName(*content); !name.empty()) return name;
  }
  // Failures of the first two sources are passed over; only an error from this last one is
  // returned.
  const auto resolved = sysfs::ResolveLinks(dir);
  if (!resolved) return Fail(resolved.error());
  if (std::string name = cleanMetricName(LastComponent(*resolved)); !name.empty()) return name;
  return Fail(Error("Could not derive a monitoring name for " + dir));
}

Result<std::string> hwmonHumanReadableChipName(const std::string& dir) {
  const auto content = sysfs::ReadFile(dir + "/name");
  if (!content) return Fail(content.error());
  if (!content->empty()) {
    if (std::string chipType = cleanMetricName(*content); !chipType.empty()) return chipType;
  }
  return Fail(Error("Could not derive a human-readable chip type for " + dir));
}

}  // namespace quillmon::collectors
