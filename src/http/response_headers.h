#pragma once

#include <string>
#include <utility>
#include <vector>

#include "http/request.h"

namespace quillmon::http {

// The middleware step that puts `headers` on every answer, refusals
// included. It goes first in the list, before any step that may answer.
HandlerFunc ResponseHeadersStep(std::vector<std::pair<std::string, std::string>> headers);

}  // namespace quillmon::http
