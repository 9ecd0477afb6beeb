#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

namespace quillmon::collectors {

// One array listed in /proc/mdstat.
struct MdstatEntry {
  std::string name;           // md0
  std::string activityState;  // "recovering", "checking", "resyncing", else the array line's state
  std::int64_t activeDisks = 0;
  std::int64_t totalDisks = 0;
  std::int64_t failedDisks = 0;  // "(F)" marks in the array line
  // Members neither failed, in sync nor the journal, as the kernel counts
  // spares: those marked "(S)" and, in an array with disk counts, the
  // members being rebuilt.
  std::int64_t spareDisks = 0;
  std::int64_t size = 0;  // blocks
  // While a recovery, check, resync or reshape runs, the blocks it has done
  // (0 while a resync is pending or delayed); else the size.
  std::int64_t blocksSynced = 0;

  friend bool operator==(const MdstatEntry&, const MdstatEntry&) = default;
};

// Parses the text of /proc/mdstat into its arrays, in file order: each
// array, or the error that left it out. An array whose lines do not parse
// is left out alone. Runs in time linear in the input for any bytes it is
// given.
std::vector<Result<MdstatEntry>> ParseMdstat(std::string_view text);

// The total and active disk counts (as written) of an array's status line:
// the last "[<total>/<active>] [<U and _>]" after the first
// "<digits> blocks ". nullopt when there is none.
std::optional<std::pair<std::string_view, std::string_view>> FindDiskCounts(
    std::string_view statusLine);

}  // namespace quillmon::collectors
