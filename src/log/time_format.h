#pragma once

#include <chrono>
#include <string>

namespace quillmon::log {

// RFC 3339 in local time with the fraction of the second cut after its last
// non-zero digit (none when it is zero) and the zone as "Z" for UTC or as
// "+hh:mm"/"-hh:mm": "2024-05-01T12:30:05.12+02:00".
std::string FormatRfc3339Nano(std::chrono::system_clock::time_point time);

// RFC 3339 in UTC with exactly three digits of the second's fraction, as
// the structured layouts write their "ts": "2024-05-01T10:30:05.120Z".
std::string FormatUtcMillis(std::chrono::system_clock::time_point time);

// A readable local date and time for time-valued fields:
// "2024-05-01 12:30:05.12 +0200 CEST".
std::string FormatReadableTime(std::chrono::system_clock::time_point time);

}  // namespace quillmon::log
