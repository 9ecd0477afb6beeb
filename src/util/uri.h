#pragma once

#include <string_view>

#include "util/error.h"

namespace quillmon {

// Checks a scrape URI: it must parse as an absolute URI or an absolute path
// (as an HTTP request target does), else "invalid URI format: <parse error>";
// its scheme must be "http" or "https", else "unsupported scheme: <scheme>"
// (an empty scheme for a bare path).
Result<void> ValidateURI(std::string_view uri);

}  // namespace quillmon
