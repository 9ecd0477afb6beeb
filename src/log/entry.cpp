/*
 * Turns the parts of a log entry, its level and its field values, into the text that a line layout
 * puts together.
 */
#include "log/entry.h"

#include <fmt/format.h>

#include "log/time_format.h"

namespace quillmon::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Info:
      return "info";
    case Level::Debug:
      return "debug";
  }
  // Reached only by a value outside the listed levels; with no default case, compilers can warn
  // when a new level is not handled.
  return "unknown";
}

std::string_view UpperLevelName(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warning:
      return "WARNING";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
  }
  return "UNKNOWN";
}

std::string FieldText(const FieldValue& value) {
  struct Visitor {
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(std::int64_t number) const { return fmt::format("{}", number); }
    std::string operator()(std::chrono::system_clock::time_point time) const {
      return FormatReadableTime(time);
    }
    std::string operator()(const Error& error) const { return error.Message(); }
  };
  // The variant's current type picks the overload, so a type added to FieldValue needs its own one
  // in Visitor.
  return std::visit(Visitor{}, value);
}

}  // namespace quillmon::log
