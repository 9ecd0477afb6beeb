#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "log/logger.h"
#include "util/error.h"

namespace quillmon::log {

// What the command line chooses about logging beyond the configuration.
struct LogChoices {
  // Lines stay on standard error (the journal, a container's log) and no
  // log file is made.
  bool toStandardError = false;
  LineFormat format = LineFormat::Default;
  // In place of the configuration's level text, when set.
  std::optional<Level> threshold = std::nullopt;
};

// Switches logging to the log file: parses `maxSize` ("10MB", "10MiB", "1.5k"
// ...), makes the rotator for `logPath` with that size and `maxAge`, and sets
// the threshold from `level`. A size that does not parse is logged at error
// level as "Parsing log size failed: ..." and returned; logging is left as
// it was. `choices` may keep lines on standard error, change their layout
// and set the threshold instead of `level`.
Result<void> SetupLog(std::string_view level, std::string logPath, std::string_view maxSize,
                      std::chrono::nanoseconds maxAge, const LogChoices& choices = {});

}  // namespace quillmon::log
