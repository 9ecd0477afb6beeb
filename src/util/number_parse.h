#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace quillmon {

// Parses a 64-bit integer whose base comes from its prefix: "0x" hex, "0o"
// octal, "0b" binary, a leading "0" octal, else decimal; underscores may
// stand between digits. Signed accepts a leading + or -. Failures are
// ErrorKind::NumberFormat and read like Go's strconv errors, which operators
// see in the scrape error log.
Result<std::int64_t> ParseIntAnyBase(std::string_view text);
Result<std::uint64_t> ParseUintAnyBase(std::string_view text);

// Plain decimal parsing, no prefixes, no underscores.
Result<std::int64_t> ParseDecimalInt(std::string_view text);
Result<std::uint64_t> ParseDecimalUint(std::string_view text);

}  // namespace quillmon
