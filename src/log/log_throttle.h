#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "log/logger.h"

namespace quillmon::log {

// Keeps a message that may repeat many times a second (one per failed
// client, one per failed scrape) from flooding the log and rotating older
// lines away: each distinct message text is logged at most once per
// interval, and the line that ends a quiet spell carries the number of
// repeats held back before it as the field "suppressed". Safe to use from
// several threads at once.
class LogThrottle {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Texts remembered at once; beyond that, the longest-quiet one is dropped.
  static constexpr std::size_t kMaxTexts = 64;

  explicit LogThrottle(std::chrono::steady_clock::duration interval,
                       Clock clock = std::chrono::steady_clock::now);

  // Whether `text` may be logged now: nullopt when it was let through less
  // than the interval ago (this repeat is counted), else the number of
  // repeats held back since it was last let through.
  std::optional<std::uint64_t> Admit(std::string_view text);

  // Logs `message` at `level` with `fields`, attributed to the caller,
  // unless Admit holds it back.
  void Write(Level level, Fields fields, std::string message,
             const std::source_location& location = std::source_location::current());
  // As Write, with `kind` counted in place of the message text: lines that
  // differ only in a detail a client chooses (its address, the reason a
  // library gave) are one kind, and only the first of each interval is
  // logged, details and all.
  void WriteKind(Level level, std::string_view kind, Fields fields, std::string message,
                 const std::source_location& location = std::source_location::current());

 private:
  struct Seen {
    std::chrono::steady_clock::time_point logged;
    std::uint64_t heldBack = 0;
  };
  void forgetOne();

  std::chrono::steady_clock::duration interval_;
  Clock now_;
  std::mutex mutex_;
  std::map<std::string, Seen, std::less<>> seen_;
};

}  // namespace quillmon::log
