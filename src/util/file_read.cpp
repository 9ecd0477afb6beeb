/*
 * Reads files through a replaceable reader, in a single read or whole, over direct system calls.
 * The free functions fetch the current reader from an atomic pointer; the system reader opens the
 * file and hands the descriptor to shared helpers that read from its position. Kept descriptors go
 * through the same helpers but are read by explicit offset from 0, so they can be read again
 * without reopening. A failed open passes through the helpers unchanged.
 */
#include "util/file_read.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "util/ascii.h"
#include "util/direct_syscalls.h"
#include "util/unique_fd.h"

namespace quillmon {
namespace {

const SystemFileReader systemReader;
// Borrowed, not owned: it starts at the system reader and is changed only by ScopedFileReader,
// which takes a reference, so it is not null.
std::atomic<const FileReader*> currentReader{&systemReader};

// Opens `name` in `dirFd` (AT_FDCWD: `path` itself) read-only; a failure
// carries `path`.
Result<UniqueFd> OpenReadOnly(int dirFd, const char* name, const std::string& path) {
  UniqueFd fd(DirectOpenAt(dirFd, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", path, errno));
  return fd;
}

Result<UniqueFd> OpenReadOnly(const std::string& path) {
  return OpenReadOnly(AT_FDCWD, path.c_str(), path);
}

// Where reads of an open file start: where the last one ended, or (a file
// kept open between scrapes) at offset 0 and on from there.
enum class ReadFrom { Position, Start };

ssize_t ReadChunk(int fd, char* buffer, std::size_t size, ReadFrom from, std::size_t offset) {
  if (from == ReadFrom::Position) return DirectRead(fd, buffer, size);
  return DirectPread(fd, buffer, size, static_cast<off_t>(offset));
}

Result<std::size_t> ReadOnceFrom(int fd, std::span<char> buffer, ReadFrom from) {
  const ssize_t got = ReadChunk(fd, buffer.data(), buffer.size(), from, 0);
  if (got < 0) return Fail(Error::System(errno));
  return static_cast<std::size_t>(got);
}

Result<std::size_t> ReadOnceFrom(Result<UniqueFd> fd, std::span<char> buffer) {
  if (!fd) return Fail(fd.error());
  return ReadOnceFrom(fd->Get(), buffer, ReadFrom::Position);
}

Result<std::string> ReadWholeFrom(int fd, const std::string& path, std::size_t maxBytes,
                                  FileEnd end, ReadFrom from) {
  std::string content;
  char chunk[4096];
  for (;;) {
    // The bytes gathered so far are the next offset, so pread goes on where the last chunk ended,
    // and a read interrupted by a signal is repeated at the same place.
    const ssize_t got = ReadChunk(fd, chunk, sizeof chunk, from, content.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Path("read", path, errno));
    }
    if (got == 0) break;
    // The content never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 5000, a
    // first chunk of 4096 leaves 904: a second of 904 is kept, one of 905 refused.
    if (static_cast<std::size_t>(got) > maxBytes - content.size()) {
      return Fail(
          Error(fmt::format("read {}: {} (more than {} bytes)", path, ErrnoText(EFBIG), maxBytes),
                ErrorKind::Path, EFBIG, path));
    }
    content.append(chunk, static_cast<std::size_t>(got));
    // A 10-byte attribute ends after one read; exactly 4096 bytes fill the chunk and need another
    // read that returns nothing.
    if (end == FileEnd::AtShortRead && static_cast<std::size_t>(got) < sizeof chunk) break;
  }
  return content;
}

Result<std::string> ReadWholeFrom(Result<UniqueFd> fd, const std::string& path,
                                  std::size_t maxBytes, FileEnd end) {
  if (!fd) return Fail(fd.error());
  return ReadWholeFrom(fd->Get(), path, maxBytes, end, ReadFrom::Position);
}

}  // namespace

Result<std::size_t> SystemFileReader::ReadOnce(const std::string& path,
                                               std::span<char> buffer) const {
  return ReadOnceFrom(OpenReadOnly(path), buffer);
}

Result<std::size_t> SystemFileReader::ReadOnceAt(int dirFd, const char* name,
                                                 const std::string& path,
                                                 std::span<char> buffer) const {
  return ReadOnceFrom(OpenReadOnly(dirFd, name, path), buffer);
}

Result<std::string> SystemFileReader::ReadWhole(const std::string& path, std::size_t maxBytes,
                                                FileEnd end) const {
  return ReadWholeFrom(OpenReadOnly(path), path, maxBytes, end);
}

Result<std::string> SystemFileReader::ReadWholeAt(int dirFd, const char* name,
                                                  const std::string& path, std::size_t maxBytes,
                                                  FileEnd end) const {
  return ReadWholeFrom(OpenReadOnly(dirFd, name, path), path, maxBytes, end);
}

Result<UniqueFd> FileReader::OpenKept(int dirFd, const char* name, const std::string& path) const {
  return OpenReadOnly(dirFd, name, path);
}

Result<std::size_t> FileReader::ReadKeptOnce(int fd, const std::string& path,
                                             std::span<char> buffer) const {
  // The descriptor is enough here; an override that knows files by path needs the argument.
  static_cast<void>(path);
  return ReadOnceFrom(fd, buffer, ReadFrom::Start);
}

Result<std::string> FileReader::ReadKeptWhole(int fd, const std::string& path, std::size_t maxBytes,
                                              FileEnd end) const {
  return ReadWholeFrom(fd, path, maxBytes, end, ReadFrom::Start);
}

// The exchange saves the old reader and installs the new one in one step; its release half makes
// the new reader's construction visible to threads that load the pointer with acquire.
ScopedFileReader::ScopedFileReader(const FileReader& reader)
    : previous_(currentReader.exchange(&reader, std::memory_order_acq_rel)) {}

// Puts back the reader saved at construction whatever is current now, so overlapping scopes must
// end in reverse order.
ScopedFileReader::~ScopedFileReader() {
  currentReader.store(previous_, std::memory_order_release);
}

const FileReader& CurrentFileReader() {
  return *currentReader.load(std::memory_order_acquire);
}

Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) {
  return CurrentFileReader().ReadOnce(path, buffer);
}

Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes, FileEnd end) {
  return CurrentFileReader().ReadWhole(path, maxBytes, end);
}

// Text of nothing but white space is emptied by the first loop.
std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace quillmon
