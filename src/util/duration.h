#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quillmon {

// Go's duration syntax: an optional sign, then one or more decimal numbers
// (a fraction is allowed), each followed by a unit "ns", "us" (or "µs"),
// "ms", "s", "m" or "h"; "0" alone is zero. Examples: "1s", "1h30m", "-1.5h".
Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

// The same syntax with "d" (24 hours) and "w" (7 days) as further units, as the
// command line accepts them: "2d", "1w3d12h".
Result<std::chrono::nanoseconds> ParseDurationWithDays(std::string_view text);

// The duration in Go's own form: "1s", "1m30s", "168h0m0s", "1.5ms", "0s".
std::string FormatDuration(std::chrono::nanoseconds duration);

}  // namespace quillmon
