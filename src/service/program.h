#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quillmon::service {

// Raises the soft limit on open files to the hard limit: the perf collector
// holds a descriptor per event and CPU.
void RaiseOpenFilesLimit();

// The whole life of the service: set-up, serving until a termination signal
// or the end of the listener, and the graceful stop. Returns the error that
// ended it, if any. `args` is the command line, the program's name first.
Result<void> Run(std::string_view name, std::string_view version, std::vector<std::string> args);

}  // namespace quillmon::service
