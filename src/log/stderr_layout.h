#pragma once

#include <string>
#include <string_view>

#include "log/entry.h"

namespace quillmon::log {

// A logfmt value: as it is when it holds only letters, digits and +-./@^_,
// else in double quotes with backslash escapes.
std::string LogfmtValue(std::string_view value);

// key=value form for a standard error that is not a terminal:
// `level=info msg="Loaded config file" path=/etc/x.yaml`. The message is left
// out when empty; fields follow sorted by key; a value is quoted with
// backslash escapes when it holds anything but letters, digits and +-./@^_.
std::string FormatLogfmtLine(const Entry& entry);

// Coloured form for a terminal: the level cut to four capitals, the message
// without one trailing line break padded to 44 characters, then the fields
// with coloured keys.
std::string FormatTerminalLine(const Entry& entry);

}  // namespace quillmon::log
