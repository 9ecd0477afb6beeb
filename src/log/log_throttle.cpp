/*
 * Holds back repeated log lines by a key text, kept with the time it was last let through and a
 * count of repeats since. Write passes the message as its own key to WriteKind, which asks Admit.
 * Admit takes the mutex and releases it on return, so no thread holds it while a line is being
 * written.
 */
#include "log/log_throttle.h"

#include <algorithm>
#include <utility>

namespace quillmon::log {

LogThrottle::LogThrottle(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), now_(std::move(clock)) {}

std::optional<std::uint64_t> LogThrottle::Admit(std::string_view text) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  if (auto found = seen_.find(text); found != seen_.end()) {
    Seen& seen = found->second;
    if (now - seen.logged < interval_) {
      ++seen.heldBack;
      return std::nullopt;
    }
    seen.logged = now;
    // Reads the count and restarts it in one step. With a 10 s interval, a text let through at 0 s
    // and repeated at 3 s and 7 s is held back twice; at 12 s it passes and returns 2.
    return std::exchange(seen.heldBack, 0);
  }
  if (seen_.size() >= kMaxTexts) forgetOne();
  seen_.emplace(std::string(text), Seen{now, 0});
  return 0;
}

// Makes room for a new text by dropping the one logged longest ago.
void LogThrottle::forgetOne() {
  const auto oldest = std::ranges::min_element(
      seen_, [](const auto& a, const auto& b) { return a.second.logged < b.second.logged; });
  seen_.erase(oldest);
}

void LogThrottle::Write(Level level, Fields fields, std::string message,
                        const std::source_location& location) {
  // The key needs its own copy, because the message is moved away in the same call.
  const std::string kind = message;
  WriteKind(level, kind, std::move(fields), std::move(message), location);
}

void LogThrottle::WriteKind(Level level, std::string_view kind, Fields fields, std::string message,
                            const std::source_location& location) {
  // Checked before Admit, so a line below the threshold neither takes a slot nor starts an
  // interval.
  if (!Enabled(level)) return;
  const auto heldBack = Admit(kind);
  if (!heldBack) return;
  if (*heldBack > 0) fields.push_back({"suppressed", static_cast<std::int64_t>(*heldBack)});
  log::Write(level, fields, std::move(message), location);
}

}  // namespace quillmon::log
