#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quillmon {

// Where a read of a whole file stops.
enum class FileEnd {
  // At the first read that returns nothing: right for any file.
  AtEmptyRead,
  // Also at a read that returns less than it asked for: a sysfs attribute,
  // which the kernel hands over whole in one read, needs no second read to
  // find its end. Not for procfs, whose reads may come short mid-file.
  AtShortRead,
};

// How the service reads files. Every read below goes through the reader in
// use, which is the operating system's unless a test put another in its
// place: that is how tests make a read fail with EACCES, EAGAIN, EIO or
// ENODATA, which a plain file tree cannot do for root.
class FileReader {
 public:
  virtual ~FileReader() = default;

  // Opens `path` read-only in blocking mode, issues exactly one read into
  // `buffer` (no retry, longer content is cut) and closes the file on every
  // path; returns the number of bytes read. A failed open is a Path error
  // ("open <path>: ..."); a failed read is the bare System error, as the
  // kernel gave it.
  virtual Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) const = 0;

  // ReadOnce of `path`, which names the file `name` in the directory open
  // as `dirFd`. The operating system's reader opens it relative to that
  // directory, so the kernel does not walk the directory's path again; a
  // reader that knows files only by their paths reads `path`.
  virtual Result<std::size_t> ReadOnceAt(int dirFd, const char* name, const std::string& path,
                                         std::span<char> buffer) const {
    static_cast<void>(dirFd);
    static_cast<void>(name);
    return ReadOnce(path, buffer);
  }

  // Reads `path` to its end, as `end` says where that is. Errors carry the
  // path: "open <path>: ..." or "read <path>: ...". A file longer than
  // `maxBytes` is refused (EFBIG) without reading on:
  // "read <path>: file too large (more than N bytes)".
  virtual Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes,
                                        FileEnd end) const = 0;

  // ReadWhole of `path`, which names `name` in the directory open as
  // `dirFd`; opened as ReadOnceAt opens it.
  virtual Result<std::string> ReadWholeAt(int dirFd, const char* name, const std::string& path,
                                          std::size_t maxBytes, FileEnd end) const {
    static_cast<void>(dirFd);
    static_cast<void>(name);
    return ReadWhole(path, maxBytes, end);
  }

  // Files kept open between reads: opened once, then read again from
  // offset 0 (pread) at each scrape, as the kernel regenerates an
  // attribute's content at every read from its start.

  // Opens `name` in the directory open as `dirFd` read-only, to be kept; a
  // failure carries `path` ("open <path>: ...").
  virtual Result<UniqueFd> OpenKept(int dirFd, const char* name, const std::string& path) const;

  // ReadOnce of the kept file `fd`, which is `path`, from its start: one
  // read, a failure the bare System error.
  virtual Result<std::size_t> ReadKeptOnce(int fd, const std::string& path,
                                           std::span<char> buffer) const;

  // ReadWhole of the kept file `fd`, which is `path`, from its start;
  // errors as ReadWhole gives them.
  virtual Result<std::string> ReadKeptWhole(int fd, const std::string& path, std::size_t maxBytes,
                                            FileEnd end) const;
};

// The operating system's files.
class SystemFileReader final : public FileReader {
 public:
  Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) const override;
  Result<std::size_t> ReadOnceAt(int dirFd, const char* name, const std::string& path,
                                 std::span<char> buffer) const override;
  Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes,
                                FileEnd end) const override;
  Result<std::string> ReadWholeAt(int dirFd, const char* name, const std::string& path,
                                  std::size_t maxBytes, FileEnd end) const override;
};

// Puts `reader` in place of the reader in use for the life of this object,
// for every thread. `reader` must outlive it; the objects nest.
class ScopedFileReader {
 public:
  explicit ScopedFileReader(const FileReader& reader);
  ~ScopedFileReader();
  ScopedFileReader(const ScopedFileReader&) = delete;
  ScopedFileReader& operator=(const ScopedFileReader&) = delete;

 private:
  const FileReader* previous_;
};

// The reader in use.
const FileReader& CurrentFileReader();

// FileReader::ReadOnce of the reader in use.
Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer);

// FileReader::ReadWhole of the reader in use.
Result<std::string> ReadWhole(const std::string& path,
                              std::size_t maxBytes = std::numeric_limits<std::size_t>::max(),
                              FileEnd end = FileEnd::AtEmptyRead);

// Removes white space (IsSpace) at both ends.
std::string_view TrimSpace(std::string_view text);

}  // namespace quillmon
