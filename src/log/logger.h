#pragma once

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/error.h"

namespace quillmon::log {

enum class Level { Error, Warning, Info, Debug };

// How lines look (--log.format). Default is the service's own: the log
// file's layout in the file; key=value, or coloured on a terminal, on
// standard error. Logfmt and Json are the structured layouts, with the time
// and the caller, wherever lines go.
enum class LineFormat { Default, Logfmt, Json };

// The --log.level values, in any case: "debug", "info", "warn", "error".
std::optional<Level> ParseLevelName(std::string_view text);
// The --log.format values: "default", "logfmt", "json".
std::optional<LineFormat> ParseLineFormat(std::string_view text);

class FileRotator;

using FieldValue =
    std::variant<std::string, bool, std::int64_t, std::chrono::system_clock::time_point, Error>;
struct Field {
  std::string key;
  FieldValue value;
};
using Fields = std::vector<Field>;

// A format string that also records where the log call stands.
template <typename... Args>
struct Format {
  template <typename S>
  consteval Format(const S& text, std::source_location location = std::source_location::current())
      : text(text), location(location) {}
  fmt::format_string<Args...> text;
  std::source_location location;
};

bool Enabled(Level level);
// Formats and writes one line under the logger's lock.
void Write(Level level, const Fields& fields, std::string message,
           const std::source_location& location);

template <typename... Args>
void Logf(Level level, const Fields& fields, const Format<std::type_identity_t<Args>...>& format,
          Args&&... args) {
  if (!Enabled(level)) return;
  Write(level, fields, fmt::format(format.text, std::forward<Args>(args)...), format.location);
}

template <typename... Args>
void Errorf(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  Logf<Args...>(Level::Error, {}, format, std::forward<Args>(args)...);
}
template <typename... Args>
void Errorf(const Fields& fields, Format<std::type_identity_t<Args>...> format, Args&&... args) {
  Logf<Args...>(Level::Error, fields, format, std::forward<Args>(args)...);
}
template <typename... Args>
void Warnf(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  Logf<Args...>(Level::Warning, {}, format, std::forward<Args>(args)...);
}
template <typename... Args>
void Infof(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  Logf<Args...>(Level::Info, {}, format, std::forward<Args>(args)...);
}
template <typename... Args>
void Debugf(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  Logf<Args...>(Level::Debug, {}, format, std::forward<Args>(args)...);
}

// Start-up set-up: plain lines on standard error at info level, coloured when
// standard error is a terminal, each with its priority prefix when standard
// error is the journal's stream. Also drops a log file set up earlier, which
// lets tests put the logger back after pointing it at a file of their own.
void InitDefaultLog();

// With a rotator: lines go to it from now on, in the file layout with their
// source file and line. Without one (nullptr): output and layout stay. Then
// the threshold is set from `level`, case-insensitively: "debug", "info" or
// "warn"; any other text gives warning and two warning lines saying so.
void Init(std::unique_ptr<FileRotator> rotator, std::string_view level);

// Sets the layout of every line from now on, wherever lines go.
void SetLineFormat(LineFormat format);
// Sets the threshold to `level` as it is (where Init's text has no "error").
void SetThreshold(Level level);

// Closes the log file, so that the next line opens its path afresh (after
// an outside rotation moved it away). False when lines go to standard error.
bool ReopenLogFile();

namespace detail {
void WriteStandardOutput(std::string_view text);
}

// Writes the text to standard output as it is (no line break is added) and
// logs the same text at info level, attributed to the caller.
template <typename... Args>
void LogOutput(Format<std::type_identity_t<Args>...> format, Args&&... args) {
  std::string text = fmt::format(format.text, std::forward<Args>(args)...);
  detail::WriteStandardOutput(text);
  if (Enabled(Level::Info)) Write(Level::Info, {}, std::move(text), format.location);
}

}  // namespace quillmon::log
