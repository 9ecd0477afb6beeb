#pragma once

#include <initializer_list>
#include <optional>
#include <string>

#include "util/error.h"

namespace quillmon::collectors {

// Reads a sysfs attribute (one trimmed read of at most 128 bytes) that a
// driver may leave out: nullopt when the read failed with one of
// `absentWhen` (ENOENT for a file the driver does not offer, EACCES for one
// the process may not read); any other failure is returned.
Result<std::optional<std::string>> ReadOptionalAttribute(const std::string& path,
                                                         std::initializer_list<int> absentWhen);

}  // namespace quillmon::collectors
