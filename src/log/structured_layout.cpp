/*
 * Builds one logfmt or JSON line, adding time, level, caller, message and fields in that order.
 * Logfmt text is quoted by LogfmtValue; in JSON, keys and free text go through JsonString, while
 * the time and level are placed directly between quotes.
 */
#include "log/structured_layout.h"

#include <fmt/format.h>

#include <variant>

#include "log/stderr_layout.h"
#include "log/time_format.h"
#include "util/json_string.h"

namespace quillmon::log {
namespace {

std::string CallerText(const Caller& caller) {
  return fmt::format("{}:{}", caller.file, caller.line);
}

std::string JsonValue(const FieldValue& value) {
  // The type held by the variant decides, not the look of the text: the integer 42 is written as
  // 42, the string "42" keeps its quotes.
  if (const auto* flag = std::get_if<bool>(&value)) return *flag ? "true" : "false";
  if (const auto* number = std::get_if<std::int64_t>(&value)) return std::to_string(*number);
  return JsonString(FieldText(value));
}

}  // namespace

std::string FormatLogfmtRecord(const Entry& entry) {
  std::string line =
      fmt::format("ts={} level={}", FormatUtcMillis(entry.time), LevelName(entry.level));
  if (entry.caller) {
    // The colon before the line number needs no quotes; a file name might.
    line += fmt::format(" caller={}:{}", LogfmtValue(entry.caller->file), entry.caller->line);
  }
  // Written even for an empty message, as a bare `msg=`, where FormatLogfmtLine leaves the key
  // out.
  line += " msg=" + LogfmtValue(entry.message);
  for (const Field& field : entry.fields) {
    line += " " + field.key + "=" + LogfmtValue(FieldText(field.value));
  }
  line += '\n';
  return line;
}

std::string FormatJsonRecord(const Entry& entry) {
  // The doubled brace is fmt's escape for a literal one. It opens the object, which stays open
  // until the last append closes it.
  std::string line = fmt::format(R"({{"ts":"{}","level":"{}")", FormatUtcMillis(entry.time),
                                 LevelName(entry.level));
  if (entry.caller) line += R"(,"caller":)" + JsonString(CallerText(*entry.caller));
  line += R"(,"msg":)" + JsonString(entry.message);
  for (const Field& field : entry.fields) {
    line += "," + JsonString(field.key) + ":" + JsonValue(field.value);
  }
  line += "}\n";
  return line;
}

}  // namespace quillmon::log
