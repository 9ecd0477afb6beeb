/*
 * Holds back a warning that comes within a second of the last logged one; held-back calls leave
 * that time unchanged, so a steady stream still logs.
 */
#include "http/throttled_warning.h"

#include "log/logger.h"

namespace quillmon::http {

void ThrottledWarning::Log(std::string_view text) {
  const auto now = std::chrono::steady_clock::now();
  if (logged_ && now - last_ < std::chrono::seconds(1)) {
    ++suppressed_;
    return;
  }
  if (suppressed_ > 0) {
    log::Warnf("{} ({} more since the last such line)", text, suppressed_);
  } else {
    log::Warnf("{}", text);
  }
  logged_ = true;
  last_ = now;
  suppressed_ = 0;
}

}  // namespace quillmon::http
