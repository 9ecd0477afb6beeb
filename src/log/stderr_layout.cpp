/*
 * Lays out an entry as one line for standard error, as plain key=value text or in a coloured form.
 * Both take the fields through SortedByKey and their values through LogfmtValue, so a change to
 * ordering or quoting shows in both. LogfmtValue also serves the structured logfmt layout.
 */
#include "log/stderr_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "util/go_quote.h"
#include "util/utf8.h"

namespace quillmon::log {
namespace {

constexpr std::size_t kMessageWidth = 44;

// Spelt out as ASCII ranges, so the locale has no say. A space, '=', ':', a quote or a byte of a
// multi-byte character falls outside and makes the whole value quoted.
bool IsBareChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
}

// The result points into `fields`, which must outlive it and stay unchanged. The stable sort keeps
// fields with equal keys in the order of the call.
std::vector<const Field*> SortedByKey(const Fields& fields) {
  std::vector<const Field*> sorted;
  sorted.reserve(fields.size());
  for (const Field& field : fields) sorted.push_back(&field);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Field* a, const Field* b) { return a->key < b->key; });
  return sorted;
}

// Width in characters, as a terminal counts them: one per code point, one
// per byte that is not valid UTF-8.
std::size_t CharacterCount(std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    char32_t ignored;
    const std::size_t length = DecodeUtf8(text, ignored);
    // A length of 0 must still consume one byte, or the loop would never end.
    text.remove_prefix(length == 0 ? 1 : length);
    ++count;
  }
  return count;
}

int LevelColour(Level level) {
  switch (level) {
    case Level::Error:
      return 31;  // red
    case Level::Warning:
      return 33;  // yellow
    case Level::Info:
      return 36;  // cyan
    case Level::Debug:
      return 37;  // grey
  }
  return 0;
}

}  // namespace

std::string LogfmtValue(std::string_view value) {
  // all_of holds for an empty range, so an empty value stays empty and its field reads `key=`
  // without quotes.
  if (std::all_of(value.begin(), value.end(), IsBareChar)) return std::string(value);
  return GoQuote(value);
}

std::string FormatLogfmtLine(const Entry& entry) {
  std::string line = fmt::format("level={}", LevelName(entry.level));
  if (!entry.message.empty()) line += " msg=" + LogfmtValue(entry.message);
  for (const Field* field : SortedByKey(entry.fields)) {
    line += " " + field->key + "=" + LogfmtValue(FieldText(field->value));
  }
  line += '\n';
  return line;
}

std::string FormatTerminalLine(const Entry& entry) {
  const int colour = LevelColour(entry.level);
  std::string_view message = entry.message;
  if (message.ends_with('\n')) message.remove_suffix(1);
  const std::size_t width = CharacterCount(message);
  // Compared before subtracting because the widths are unsigned: a 50-character message would
  // otherwise wrap to an enormous padding. "Loaded config file" has 18 characters and gets 26
  // spaces.
  const std::size_t padding = width < kMessageWidth ? kMessageWidth - width : 0;

  std::string line =
      fmt::format("\x1b[{}m{}\x1b[0m {}{} ", colour, UpperLevelName(entry.level).substr(0, 4),
                  message, std::string(padding, ' '));
  for (const Field* field : SortedByKey(entry.fields)) {
    line += fmt::format(" \x1b[{}m{}\x1b[0m={}", colour, field->key,
                        LogfmtValue(FieldText(field->value)));
  }
  line += '\n';
  return line;
}

}  // namespace quillmon::log
