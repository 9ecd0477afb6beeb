#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace quillmon::testing {

// The content of a whole gzip stream, or why it is not one.
Result<std::string> Gunzip(std::string_view data);
// The content of one whole zstd frame, or why it is not one.
Result<std::string> Unzstd(std::string_view data);

}  // namespace quillmon::testing
