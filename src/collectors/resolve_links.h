#pragma once

#include <string>

#include "util/error.h"

namespace quillmon::collectors {

// The absolute path that `path` leads to, with every symbolic link, "." and
// ".." resolved. Fails like an open of `path` would (a dangling link, a
// missing component).
Result<std::string> ResolveLinks(const std::string& path);

}  // namespace quillmon::collectors
