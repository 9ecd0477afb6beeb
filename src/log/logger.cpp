/*
 * Turns a log call into one line and sends it to the rotator's file or to standard error. Callers
 * test Enabled first, since Write itself does not look at the threshold; Write then locks the
 * shared Output, picks the layout and hands over the finished line. The set-up functions change
 * that same Output under the same mutex. The mutex is not recursive, so code holding it must not
 * log.
 */
#include "log/logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "log/entry.h"
#include "log/file_layout.h"
#include "log/file_rotator.h"
#include "log/journal_stream.h"
#include "log/stderr_layout.h"
#include "log/structured_layout.h"

namespace quillmon::log {
namespace {

// Where lines go and how they look; guarded by `mutex`, so each line is
// formatted and written as one step and the rotator has one user at a time.
struct Output {
  std::mutex mutex;
  std::unique_ptr<FileRotator> rotator;  // none: standard error
  bool terminal = false;                 // coloured standard-error form
  bool journal = false;                  // standard error is the journal's stream
  LineFormat format = LineFormat::Default;
};

// The line for `entry` as `out` lays it out.
std::string FormatLine(const Output& out, const Entry& entry) {
  // A structured format takes precedence over the destination; only Default goes on to ask whether
  // there is a file or a terminal.
  switch (out.format) {
    case LineFormat::Logfmt:
      return FormatLogfmtRecord(entry);
    case LineFormat::Json:
      return FormatJsonRecord(entry);
    case LineFormat::Default:
      break;
  }
  if (out.rotator) return FormatFileLine(entry);
  return out.terminal ? FormatTerminalLine(entry) : FormatLogfmtLine(entry);
}

// Never destroyed: lines logged while the process exits still find their
// output, and the log file stays open until the process ends.
Output& output() {
  static Output& instance = *new Output;
  return instance;
}

// Kept outside Output as an atomic, so that Enabled can turn a line away without waiting for the
// mutex. Relaxed order is enough, as no other data is published through it.
std::atomic<Level> threshold{Level::Info};

// Continues after a short write or an interrupting signal. Any other failure drops the rest of the
// text without a report.
void WriteFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Expects text already in lower case. "error" is not known here: ParseLevelName handles that word
// before calling, while Init given it falls back to warning.
std::optional<Level> ParseLevel(std::string_view lowered) {
  if (lowered == "info") return Level::Info;
  if (lowered == "warn") return Level::Warning;
  if (lowered == "debug") return Level::Debug;
  return std::nullopt;
}

std::string ToLower(std::string_view text) {
  std::string lowered(text);
  // tolower is undefined for negative values other than EOF, so the lambda takes each byte as
  // unsigned char.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// A default-made source_location (line 0) stands for "no caller known".
std::optional<Caller> CallerOf(const std::source_location& location) {
  if (location.line() == 0) return std::nullopt;
  return Caller{location.file_name(), location.line()};
}

}  // namespace

std::optional<Level> ParseLevelName(std::string_view text) {
  const std::string lowered = ToLower(text);
  if (lowered == "error") return Level::Error;
  return ParseLevel(lowered);
}

// Matched exactly, unlike level names: "JSON" gives nullopt.
std::optional<LineFormat> ParseLineFormat(std::string_view text) {
  if (text == "default") return LineFormat::Default;
  if (text == "logfmt") return LineFormat::Logfmt;
  if (text == "json") return LineFormat::Json;
  return std::nullopt;
}

void SetLineFormat(LineFormat format) {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  out.format = format;
}

void SetThreshold(Level level) {
  threshold.store(level, std::memory_order_relaxed);
}

bool Enabled(Level level) {
  // The enumerators run from Error (0) to Debug (3), so a smaller number is more severe: at
  // threshold Warning (1), Error and Warning pass and Info (2) does not.
  return level <= threshold.load(std::memory_order_relaxed);
}

void Write(Level level, const Fields& fields, std::string message,
           const std::source_location& location) {
  // Taken before waiting for the lock, so the line carries the time of the call; lines from
  // competing threads may therefore be written slightly out of time order.
  const auto now = std::chrono::system_clock::now();
  Output& out = output();
  std::lock_guard lock(out.mutex);
  const Entry entry{level, now, message, fields, CallerOf(location)};
  std::string line = FormatLine(out, entry);
  if (!out.rotator) {
    // Inserted after the layout is done, because the journal looks for it at the very start of the
    // line, whatever the format.
    if (out.journal) line.insert(0, JournalPriorityPrefix(level));
    WriteFd(STDERR_FILENO, line);
    return;
  }
  // The failure goes straight to the descriptor: logging it through Write would lock the mutex
  // already held here.
  if (auto written = out.rotator->Write(line); !written) {
    WriteFd(STDERR_FILENO, fmt::format("Failed to write to log, {}\n", written.error().Message()));
  }
}

void Init(std::unique_ptr<FileRotator> rotator, std::string_view level) {
  if (rotator) {
    Output& out = output();
    std::lock_guard lock(out.mutex);
    out.rotator = std::move(rotator);
  }
  const std::string lowered = ToLower(level);
  const std::optional<Level> parsed = ParseLevel(lowered);
  threshold.store(parsed.value_or(Level::Warning), std::memory_order_relaxed);
  // Init's own lock has ended by now, as it must, since Warnf takes it again. The threshold is
  // already Warning, so both lines pass, and they go to the newly installed output.
  if (!parsed) {
    Warnf("unknown log level: {}, use default level: warn", lowered);
    Warnf("support level is [debug,info,warn]");
  }
}

bool ReopenLogFile() {
  Output& out = output();
  std::lock_guard lock(out.mutex);
  if (!out.rotator) return false;
  out.rotator->Reopen();
  return true;
}

void InitDefaultLog() {
  {
    Output& out = output();
    std::lock_guard lock(out.mutex);
    // Dropped here because Init with a null rotator leaves an installed one in place.
    out.rotator.reset();
    out.terminal = ::isatty(STDERR_FILENO) == 1;
    out.journal = IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM"));
    out.format = LineFormat::Default;
  }
  Init(nullptr, "info");
}

namespace detail {
void WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Without the flush the text could wait in stdio's buffer and come out after the log line that
  // LogOutput writes next.
  std::fflush(stdout);
}
}  // namespace detail

}  // namespace quillmon::log
