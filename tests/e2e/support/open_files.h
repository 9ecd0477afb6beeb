#pragma once

#include <sys/resource.h>

namespace quillmon::testing {

// Raises this process's open-files soft limit to at least `wanted`; false
// when the hard limit is lower.
bool RaiseOpenFilesLimit(rlim_t wanted);

}  // namespace quillmon::testing
