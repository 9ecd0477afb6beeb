#pragma once

#include <string>

#include "log/entry.h"

namespace quillmon::log {

// The log file's line: "[%levelname%] %time%  [%filename%:%lineno%]: %extends% %message%\n"
// filled in a fixed order, each step replacing the first occurrence only, so
// placeholders inside a message or a field stay as they were written unless
// that order reaches them. Error-valued fields are left out.
std::string FormatFileLine(const Entry& entry);

}  // namespace quillmon::log
