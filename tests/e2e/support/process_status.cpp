/*
 * Reads the status file line by line and parses the number on the line that starts with the
 * field's name and a colon; a missing process simply gives no lines.
 */
#include "support/process_status.h"

#include <fstream>
#include <string>

namespace quillmon::testing {

std::optional<long> ProcessStatusField(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string prefix = std::string(field) + ":";
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with(prefix)) continue;
    try {
      // stol skips leading blanks and stops at the unit, so "1234 kB" gives 1234; it throws when
      // there is no number.
      return std::stol(line.substr(prefix.size()));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace quillmon::testing
