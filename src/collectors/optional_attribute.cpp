/*
 * Sorts one attribute read into value, absent or failure, with the caller's list of errno values
 * deciding which failures mean absent.
 */
#include "collectors/optional_attribute.h"

#include <algorithm>

#include "collectors/sysfs.h"

namespace quillmon::collectors {

Result<std::optional<std::string>> ReadOptionalAttribute(const std::string& path,
                                                         std::initializer_list<int> absentWhen) {
  auto value = sysfs::ReadAttribute(path);
  if (value) return std::optional<std::string>(std::move(*value));
  // With an empty list nothing matches, so every failed read is returned as an error.
  const bool absent = std::any_of(absentWhen.begin(), absentWhen.end(),
                                  [&](int errnum) { return value.error().Is(errnum); });
  if (absent) return std::optional<std::string>();
  return Fail(value.error());
}

}  // namespace quillmon::collectors
