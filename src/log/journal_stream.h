#pragma once

#include <string_view>

#include "log/logger.h"

namespace quillmon::log {

// Whether `fd` is the stream that systemd connected to the journal: the
// service manager names that stream's device and inode in $JOURNAL_STREAM
// ("<device>:<inode>", `journalStream`, null when unset). A standard error
// redirected elsewhere, or inherited by a child with its own, is not.
bool IsJournalStream(int fd, const char* journalStream);

// The priority prefix the journal reads off the start of a line ("<3>" for
// an error, "<4>" warning, "<6>" info, "<7>" debug: syslog's numbers), so
// that `journalctl -p` filters by the service's own levels.
std::string_view JournalPriorityPrefix(Level level);

}  // namespace quillmon::log
