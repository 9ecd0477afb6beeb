#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace quillmon::testing {

// A number field of /proc/<pid>/status ("VmRSS" in KiB, "Threads"); nullopt
// when the process or the field is missing.
std::optional<long> ProcessStatusField(pid_t pid, std::string_view field);

}  // namespace quillmon::testing
