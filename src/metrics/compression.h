#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace quillmon::metrics {

// A gzip stream (RFC 1952) of `data` at zlib's default level.
Result<std::string> GzipCompress(std::string_view data);

// A zstd frame of `data` at the fastest regular level (1).
Result<std::string> ZstdCompress(std::string_view data);

}  // namespace quillmon::metrics
