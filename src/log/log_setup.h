#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quillmon::log {

// Switches logging to the log file: parses `maxSize` ("10MB", "10MiB", "1.5k"
// ...), makes the rotator for `logPath` with that size and `maxAge`, and sets
// the threshold from `level`. A size that does not parse is logged at error
// level as "Parsing log size failed: ..." and returned; logging is left as
// it was.
Result<void> SetupLog(std::string_view level, std::string logPath, std::string_view maxSize,
                      std::chrono::nanoseconds maxAge);

}  // namespace quillmon::log
