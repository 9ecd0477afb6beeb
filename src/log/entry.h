#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "log/logger.h"

namespace quillmon::log {

// The source position a line is attributed to.
struct Caller {
  std::string_view file;
  std::uint_least32_t line = 0;
};

// Everything one log line is made from.
struct Entry {
  Level level = Level::Info;
  std::chrono::system_clock::time_point time;
  std::string_view message;
  const Fields& fields;
  std::optional<Caller> caller;
};

// "error", "warning", "info", "debug".
std::string_view LevelName(Level level);
// "ERROR", "WARNING", "INFO", "DEBUG".
std::string_view UpperLevelName(Level level);

// A field value as text: texts as they are, booleans as true/false, integers
// in decimal, times in the readable local form, errors as their message.
std::string FieldText(const FieldValue& value);

}  // namespace quillmon::log
