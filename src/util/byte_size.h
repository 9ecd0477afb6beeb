#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace quillmon {

// A human-readable byte size: a number of digits, "." and "," (the commas are
// ignored), optional spaces, then a unit matched without regard to case:
// none or "b"; "k"/"kb" (1000) or "ki"/"kib" (1024); and likewise "m", "g",
// "t", "p" and "e". "10MB" is 10000000, "10MiB" 10485760, "1.5k" 1500.
// The product is cut to whole bytes. Errors: the number's own error, "too
// large: <text>" from 2^64 up, "unhandled size name: <unit in lower case>".
Result<std::uint64_t> ParseByteSize(std::string_view text);

}  // namespace quillmon
