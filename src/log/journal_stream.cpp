/*
 * Recognises the journal's stream by comparing the device and inode that fstat reports for a
 * descriptor with the pair parsed from the variable's text, and maps log levels to the prefixes
 * used there. Text that is not exactly two decimal numbers around a colon counts as no match.
 */
#include "log/journal_stream.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace quillmon::log {

bool IsJournalStream(int fd, const char* journalStream) {
  if (journalStream == nullptr) return false;
  const std::string_view text(journalStream);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::uintmax_t device = 0;
  std::uintmax_t inode = 0;
  const char* const deviceEnd = text.data() + colon;
  const char* const end = text.data() + text.size();
  const auto parsedDevice = std::from_chars(text.data(), deviceEnd, device);
  const auto parsedInode = std::from_chars(deviceEnd + 1, end, inode);
  // from_chars stops at the first character it cannot use and still reports success, so the end
  // pointers are compared too: "8:12x" yields 12 but is refused for the leftover x.
  if (parsedDevice.ec != std::errc() || parsedDevice.ptr != deviceEnd ||
      parsedInode.ec != std::errc() || parsedInode.ptr != end || colon == 0 ||
      deviceEnd + 1 == end) {
    return false;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  return static_cast<std::uintmax_t>(status.st_dev) == device &&
         static_cast<std::uintmax_t>(status.st_ino) == inode;
}

std::string_view JournalPriorityPrefix(Level level) {
  switch (level) {
    case Level::Error:
      return "<3>";
    case Level::Warning:
      return "<4>";
    case Level::Info:
      return "<6>";
    case Level::Debug:
      return "<7>";
  }
  // Reached only by a value outside the enumerators, which is ranked as info.
  return "<6>";
}

}  // namespace quillmon::log
