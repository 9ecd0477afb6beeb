#include "collectors/mdstat_parser.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "collectors/sysfs.h"
#include "util/ascii.h"
#include "util/fields.h"
#include "util/file_read.h"
#include "util/go_quote.h"
#include "util/number_parse.h"

namespace quillmon::collectors {
namespace {

// The length of the run of characters at the start of `text` that `accept`
// takes.
template <typename Accept>
std::size_t RunLength(std::string_view text, Accept accept) {
  std::size_t length = 0;
  while (length < text.size() && accept(text[length])) ++length;
  return length;
}

// The two numbers of "[<total>/<active>] [<U and _>]" at the start of `text`.
std::optional<std::pair<std::string_view, std::string_view>> DiskCountsAt(std::string_view text) {
  if (!text.starts_with('[')) return std::nullopt;
  text.remove_prefix(1);
  const std::size_t totalLength = RunLength(text, IsDigit);
  if (totalLength == 0 || totalLength == text.size() || text[totalLength] != '/') {
    return std::nullopt;
  }
  const std::string_view total = text.substr(0, totalLength);
  text.remove_prefix(totalLength + 1);
  const std::size_t activeLength = RunLength(text, IsDigit);
  const std::string_view active = text.substr(0, activeLength);
  text.remove_prefix(activeLength);
  if (activeLength == 0 || !text.starts_with("] [")) return std::nullopt;
  text.remove_prefix(3);
  const std::size_t disks = RunLength(text, [](char c) { return c == 'U' || c == '_'; });
  if (disks == 0 || disks == text.size() || text[disks] != ']') return std::nullopt;
  return std::pair(total, active);
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> FindDiskCounts(
    std::string_view statusLine) {
  // The first "<digits> blocks " starts the match, and the last disk counts
  // after it end it.
  std::size_t blocks = statusLine.find(" blocks ");
  while (blocks != std::string_view::npos && (blocks == 0 || !IsDigit(statusLine[blocks - 1]))) {
    blocks = statusLine.find(" blocks ", blocks + 1);
  }
  if (blocks == std::string_view::npos) return std::nullopt;
  const std::size_t from = blocks + std::string_view(" blocks ").size();
  for (std::size_t at = statusLine.size(); at-- > from;) {
    if (auto counts = DiskCountsAt(statusLine.substr(at))) return counts;
  }
  return std::nullopt;
}

namespace {

// The patterns are ASCII and matched byte-wise, so a stray byte that is not
// UTF-8 is just another character to `.`.
const RE2& SyncedPairPattern() {
  static const RE2 pattern(R"(\((\d+/\d+)\))", RE2::Latin1);
  return pattern;
}

const RE2& PercentPattern() {
  static const RE2 pattern("= (.+)%", RE2::Latin1);
  return pattern;
}

const RE2& FinishPattern() {
  static const RE2 pattern("finish=(.+)min", RE2::Latin1);
  return pattern;
}

const RE2& SpeedPattern() {
  static const RE2 pattern("speed=(.+)[A-Z]", RE2::Latin1);
  return pattern;
}

// The pieces between newline characters: a final newline yields a last,
// empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto end = text.find('\n'); end != std::string_view::npos; end = text.find('\n')) {
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  lines.push_back(text);
  return lines;
}

// Headers, the footer and the indented lines that belong to an array.
bool IsSkipped(std::string_view line) {
  return TrimSpace(line).empty() || line.starts_with(' ') || line.starts_with("Personalities") ||
         line.starts_with("unused");
}

std::int64_t Count(std::string_view text, std::string_view what) {
  std::int64_t count = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// A decimal or exponent-form float with an optional sign, nothing around it.
bool IsFloat(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return false;
  }
  double value;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

Error ParseError(std::string_view name, std::string_view what, std::string_view line) {
  return Error(fmt::format("error parsing mdstat: md device {}: {}: {}", GoQuote(name), what,
                           GoQuote(line)));
}

// The members of an array line neither failed nor the journal. The kernel
// lists each member as name[number], then "(W)" when it is write-mostly,
// "(J)" when it holds the journal, and "(F)" when it failed; a member that
// did not fail gets "(S)" when it has no slot in the array and "(R)" when
// it replaces another. A journal that failed reads "(J)(F)".
std::int64_t WorkingMembers(std::string_view arrayLine) {
  const std::int64_t journals = Count(arrayLine, "(J)") - Count(arrayLine, "(J)(F)");
  return Count(arrayLine, "[") - Count(arrayLine, "(F)") - journals;
}

// Active and total disk counts of an array with redundancy, from its status
// line's "[total/active]".
Result<void> ParseDiskCounts(std::string_view name, std::string_view statusLine,
                             MdstatEntry& entry) {
  const auto counts = FindDiskCounts(statusLine);
  if (!counts) return Fail(ParseError(name, "no disk counts in status line", statusLine));
  const auto totalDisks = ParseDecimalInt(counts->first);
  const auto activeDisks = ParseDecimalInt(counts->second);
  if (!totalDisks || !activeDisks) {
    return Fail(ParseError(name, "disk count out of range in status line", statusLine));
  }
  entry.totalDisks = *totalDisks;
  entry.activeDisks = *activeDisks;
  return Ok();
}

// Blocks synced of a running recovery, check, resync or reshape. The line
// must also carry a percentage, a finish time and a speed, though only the
// block count is reported.
Result<std::int64_t> ParseBlocksSynced(std::string_view name, std::string_view syncLine) {
  const auto fail = [&](std::string_view what) { return Fail(ParseError(name, what, syncLine)); };
  std::string pair, percent, finish, speed;
  if (!RE2::PartialMatch(syncLine, SyncedPairPattern(), &pair)) return fail("no synced blocks");
  const auto slash = pair.find('/');
  const auto synced = ParseDecimalInt(std::string_view(pair).substr(0, slash));
  const auto total = ParseDecimalInt(std::string_view(pair).substr(slash + 1));
  if (!synced || !total) return fail("synced blocks out of range");
  if (!RE2::PartialMatch(syncLine, PercentPattern(), &percent) || !IsFloat(TrimSpace(percent))) {
    return fail("no sync percentage");
  }
  if (!RE2::PartialMatch(syncLine, FinishPattern(), &finish) || !IsFloat(finish)) {
    return fail("no sync finish time");
  }
  if (!RE2::PartialMatch(syncLine, SpeedPattern(), &speed) || !IsFloat(speed)) {
    return fail("no sync speed");
  }
  return *synced;
}

// The array whose line is lines[at]; three lines follow it.
Result<MdstatEntry> ParseArray(const std::vector<std::string_view>& lines, std::size_t at) {
  const std::string_view arrayLine = lines[at];
  const auto fields = SplitFields(arrayLine);
  if (fields.size() < 3) {
    return Fail(
        Error(fmt::format("error parsing mdstat: too few fields in line {}", GoQuote(arrayLine))));
  }
  MdstatEntry entry;
  entry.name = fields[0];
  entry.activityState = fields[2];
  if (lines.size() - at <= 3) {
    return Fail(ParseError(entry.name, "too few lines after array line", arrayLine));
  }
  entry.failedDisks = Count(arrayLine, "(F)");
  entry.spareDisks = Count(arrayLine, "(S)");

  const std::string_view statusLine = lines[at + 1];
  const auto statusFields = SplitFields(statusLine);
  if (statusFields.empty()) return Fail(ParseError(entry.name, "empty status line", statusLine));
  const auto size = ParseDecimalInt(statusFields[0]);
  if (!size) return Fail(ParseError(entry.name, "no size in status line", statusLine));
  entry.size = *size;

  if (arrayLine.find("raid0") != std::string_view::npos ||
      arrayLine.find("linear") != std::string_view::npos) {
    // Without redundancy the status line has no "[total/active]"; every
    // member is listed as name[index].
    entry.activeDisks = entry.totalDisks = Count(arrayLine, "[");
  } else if (arrayLine.find("inactive") == std::string_view::npos) {
    if (auto counts = ParseDiskCounts(entry.name, statusLine, entry); !counts) {
      return Fail(counts.error());
    }
    // The active count is the members in sync. A member in a slot but not
    // in sync (being rebuilt, or a replacement being built) carries no mark;
    // like the kernel, count every working member not in sync as a spare.
    entry.spareDisks = std::max(entry.spareDisks, WorkingMembers(arrayLine) - entry.activeDisks);
  }

  // A bitmap line can stand between the status line and the sync line.
  std::string_view syncLine = lines[at + 2];
  if (syncLine.find("bitmap") != std::string_view::npos) syncLine = lines[at + 3];
  const auto contains = [&](std::string_view word) {
    return syncLine.find(word) != std::string_view::npos;
  };
  // A running reshape has no state of its own: the array keeps its line's
  // state, and its blocks synced are the reshape's progress.
  if (contains("recovery")) {
    entry.activityState = "recovering";
  } else if (contains("check")) {
    entry.activityState = "checking";
  } else if (contains("resync")) {
    entry.activityState = "resyncing";
  } else if (!contains("reshape =")) {
    entry.blocksSynced = entry.size;
    return entry;
  }
  if (contains("PENDING") || contains("DELAYED")) {
    entry.blocksSynced = 0;
    return entry;
  }
  auto synced = ParseBlocksSynced(entry.name, syncLine);
  if (!synced) return Fail(synced.error());
  entry.blocksSynced = *synced;
  return entry;
}

}  // namespace

std::vector<Result<MdstatEntry>> ParseMdstat(std::string_view text) {
  const auto lines = SplitLines(text);
  std::vector<Result<MdstatEntry>> entries;
  for (std::size_t at = 0; at < lines.size(); ++at) {
    if (!IsSkipped(lines[at])) entries.push_back(ParseArray(lines, at));
  }
  return entries;
}

}  // namespace quillmon::collectors
