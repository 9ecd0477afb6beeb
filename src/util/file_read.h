#pragma once

#include <cstddef>
#include <limits>
#include <string>

#include "util/error.h"

namespace quillmon {

// Opens `path` read-only in blocking mode, issues exactly one read of at most
// `maxBytes` bytes (no retry, longer content is cut) and closes the file on
// every path. A failed open is a Path error ("open <path>: ..."); a failed
// read is the bare System error, as the kernel gave it.
Result<std::string> ReadOnce(const std::string& path, std::size_t maxBytes);

// Reads `path` to its end. Errors carry the path: "open <path>: ..." or
// "read <path>: ...". A file longer than `maxBytes` is refused (EFBIG)
// without reading on: "read <path>: file too large (more than N bytes)".
Result<std::string> ReadWhole(const std::string& path,
                              std::size_t maxBytes = std::numeric_limits<std::size_t>::max());

// Removes white space (space, \t, \n, \v, \f, \r) at both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace quillmon
