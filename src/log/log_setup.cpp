#include "log/log_setup.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>

#include "log/file_rotator.h"
#include "log/logger.h"
#include "util/byte_size.h"

namespace quillmon::log {
namespace {

// Init with `rotator` (none: lines stay where they go); a threshold the
// command line chose, which may be error, replaces the configuration's text.
void Start(std::unique_ptr<FileRotator> rotator, std::string_view level,
           const std::optional<Level>& threshold) {
  Init(std::move(rotator), threshold ? "info" : level);
  if (threshold) SetThreshold(*threshold);
}

}  // namespace

Result<void> SetupLog(std::string_view level, std::string logPath, std::string_view maxSize,
                      std::chrono::nanoseconds maxAge, const LogChoices& choices) {
  auto bytes = ParseByteSize(maxSize);
  if (!bytes) {
    Errorf("Parsing log size failed: {}", bytes.error().Message());
    return Fail(bytes.error());
  }
  // The size is checked even when no file is written: the configuration is
  // wrong either way.
  SetLineFormat(choices.format);
  if (choices.toStandardError) {
    Start(nullptr, level, choices.threshold);
    return Ok();
  }
  // Sizes of 2^63 bytes and more mean "no limit" rather than a negative one.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(*bytes, std::numeric_limits<std::int64_t>::max()));
  // Said while lines still go to standard error, where it is seen even when
  // the path is /dev/null.
  if (IsNonRegularLogPath(logPath)) {
    Warnf("log file {} is not a regular file: it is written to but never rotated", logPath);
  }
  Start(NewFileRotator(std::move(logPath), limit, maxAge), level, choices.threshold);
  return Ok();
}

}  // namespace quillmon::log
