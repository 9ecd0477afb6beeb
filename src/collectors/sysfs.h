#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

// The sysfs attribute readers every collector shares. Errors keep the path
// and the errno so a collector can tell "skip this device" from "stop".
namespace quillmon::sysfs {

// One read of at most 128 bytes, trimmed of white space at both ends. A
// failed open carries the path (ErrorKind::Path); a failed read is the bare
// system error (ErrorKind::System).
Result<std::string> ReadAttribute(const std::string& path);

// Parses a 64-bit integer whose base comes from its prefix: "0x" hex, "0o"
// octal, "0b" binary, a leading "0" octal, else decimal; underscores may
// stand between digits. Signed accepts a leading + or -. Failures are
// ErrorKind::NumberFormat.
Result<std::int64_t> ParseIntAnyBase(std::string_view text);
Result<std::uint64_t> ParseUintAnyBase(std::string_view text);

// Plain decimal parsing, no prefixes, no underscores.
Result<std::int64_t> ParseDecimalInt(std::string_view text);
Result<std::uint64_t> ParseDecimalUint(std::string_view text);

// Reads the whole file, trims white space and parses a decimal integer.
// Failures to open or read carry the path; a parse failure is a number-format
// error.
Result<std::int64_t> ReadIntFile(const std::string& path);
Result<std::uint64_t> ReadUintFile(const std::string& path);

// The names in a directory (without "." and ".."), sorted byte-wise. A failure
// carries the path.
Result<std::vector<std::string>> ListDir(const std::string& path);

// What a directory entry is itself; a symbolic link is not followed.
enum class EntryType { Regular, Directory, Symlink, Other };

struct DirEntry {
  std::string name;
  EntryType type;
};

// The entries of a directory with their types, sorted byte-wise by name.
// A failure carries the path.
Result<std::vector<DirEntry>> ListDirEntries(const std::string& path);

// Succeeds when `path` exists and is a directory, links followed. Failures
// carry the path; a path that is something else fails with ENOTDIR.
Result<void> CheckDirectory(const std::string& path);

// The paths that match a shell pattern, sorted byte-wise; no match is an
// empty list.
Result<std::vector<std::string>> Glob(const std::string& pattern);

// A collector's sysfs root, which may not yet be mounted when the collector
// is made: checked at construction and, until found to be a directory, again
// at each Found() call; once found it stays found. Safe when overlapping
// scrapes call Found() together.
class Root {
 public:
  explicit Root(std::string path);
  Root(const Root&) = delete;
  Root& operator=(const Root&) = delete;

  const std::string& Path() const { return path_; }
  bool FoundAtConstruction() const { return foundAtConstruction_; }
  bool Found();

 private:
  const std::string path_;
  const bool foundAtConstruction_;
  std::atomic<bool> found_;
};

}  // namespace quillmon::sysfs
