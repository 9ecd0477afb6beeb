#include "log/log_setup.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "log/file_rotator.h"
#include "log/logger.h"
#include "util/byte_size.h"

namespace quillmon::log {

Result<void> SetupLog(std::string_view level, std::string logPath, std::string_view maxSize,
                      std::chrono::nanoseconds maxAge) {
  auto bytes = ParseByteSize(maxSize);
  if (!bytes) {
    Errorf("Parsing log size failed: {}", bytes.error().Message());
    return Fail(bytes.error());
  }
  // Sizes of 2^63 bytes and more mean "no limit" rather than a negative one.
  const auto limit = static_cast<std::int64_t>(
      std::min<std::uint64_t>(*bytes, std::numeric_limits<std::int64_t>::max()));
  // Said while lines still go to standard error, where it is seen even when
  // the path is /dev/null.
  if (IsNonRegularLogPath(logPath)) {
    Warnf("log file {} is not a regular file: it is written to but never rotated", logPath);
  }
  Init(NewFileRotator(std::move(logPath), limit, maxAge), level);
  return Ok();
}

}  // namespace quillmon::log
