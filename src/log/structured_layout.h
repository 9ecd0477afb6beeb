#pragma once

#include <string>

#include "log/entry.h"

namespace quillmon::log {

// The structured layouts that --log.format chooses, for the journal and log
// collectors. Both carry the time in UTC with milliseconds, the level, the
// calling source file and line relative to the source tree (left out when
// no caller is known), the message, and the fields in the order of the call.

// `ts=2024-05-01T10:30:05.120Z level=info caller=src/service/server.cpp:42
// msg="Server is running on 127.0.0.1:9124" key=value`, each value quoted
// as the standard-error layout quotes it.
std::string FormatLogfmtRecord(const Entry& entry);

// One JSON object per line: `{"ts":"...","level":"info","caller":"...",
// "msg":"...","key":"value"}`; integer and boolean fields stay JSON numbers
// and booleans, every other field is a string.
std::string FormatJsonRecord(const Entry& entry);

}  // namespace quillmon::log
