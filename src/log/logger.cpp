#include "log/logger.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "log/entry.h"
#include "log/file_layout.h"
#include "log/file_rotator.h"
#include "log/stderr_layout.h"

namespace quillmon::log {
namespace {

// Where lines go and how they look; guarded by `mutex`, so each line is
// formatted and written as one step and the rotator has one user at a time.
struct Output {
  std::mutex mutex;
  std::unique_ptr<FileRotator> rotator;  // none: standard error
  bool terminal = false;                 // coloured standard-error form
};

// Never destroyed: lines logged while the process exits still find their
// output, and the log file stays open until the process ends.
Output& output() {
  static Output& instance = *new Output;
  return instance;
}

std::atomic<Level> threshold{Level::Info};

void WriteFd(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<Level> ParseLevel(std::string_view lowered) {
  if (lowered == "info") return Level::Info;
  if (lowered == "warn") return Level::Warning;
  if (lowered == "debug") return Level::Debug;
  return std::nullopt;
}

std::string ToLower(std::string_view text) {
  std::string lowered(text);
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

bool Enabled(Level level) {
  return level <= threshold.load(std::memory_order_relaxed);
}

void Write(Level level, const Fields& fields, std::string message,
           const std::source_location& location) {
  const auto now = std::chrono::system_clock::now();
  Output& out = output();
  std::lock_guard lock(out.mutex);
  const Entry entry{level, now, message, fields, CallerOf(location)};
  if (!out.rotator) {
    WriteFd(STDERR_FILENO, out.terminal ? FormatTerminalLine(entry) : FormatLogfmtLine(entry));
    return;
  }
  if (auto written = out.rotator->Write(FormatFileLine(entry)); !written) {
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
    out.rotator.reset();
    out.terminal = ::isatty(STDERR_FILENO) == 1;
  }
  Init(nullptr, "info");
}

namespace detail {
void WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
}  // namespace detail

}  // namespace quillmon::log
