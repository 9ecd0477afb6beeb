/*
 * Builds one log file line by filling the slots of a fixed template from left-most matches, so the
 * order of the replacements decides what text inside values is touched.
 */
#include "log/file_layout.h"

#include <string_view>
#include <variant>

#include "log/time_format.h"

namespace quillmon::log {
namespace {

constexpr std::string_view kLineTemplate =
    "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n";

void ReplaceFirst(std::string& text, std::string_view placeholder, std::string_view value) {
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) text.replace(at, placeholder.size(), value);
}

// Error values have no place in the file line.
bool ShownInFile(const FieldValue& value) {
  return !std::holds_alternative<Error>(value);
}

}  // namespace

std::string FormatFileLine(const Entry& entry) {
  std::string line(kLineTemplate);
  ReplaceFirst(line, "%time%", FormatRfc3339Nano(entry.time));
  // The message sits behind all other slots, so a "%levelname%" written in it survives: the
  // template's own is found first.
  ReplaceFirst(line, "%message%", entry.message);
  ReplaceFirst(line, "%levelname%", UpperLevelName(entry.level));
  if (entry.caller) {
    ReplaceFirst(line, "%lineno%", std::to_string(entry.caller->line));
    ReplaceFirst(line, "%filename%", entry.caller->file);
  } else {
    ReplaceFirst(line, "[%filename%:%lineno%]", "");
  }
  for (const Field& field : entry.fields) {
    if (!ShownInFile(field.value)) continue;
    // Each field leaves a new slot behind it: a=1 and b=2 give "a=1 %extends%", then "a=1 b=2
    // %extends%".
    ReplaceFirst(line, "%extends%", field.key + "=" + FieldText(field.value) + " %extends%");
  }
  ReplaceFirst(line, "%extends%", "");
  return line;
}

}  // namespace quillmon::log
