/*
 * Reads files through one process-wide reader that can be swapped at run time. The free functions
 * load the current reader and call it. The system reader opens a path, or a name under a directory
 * descriptor, and passes the outcome to ReadOnceFrom or ReadWholeFrom, which take over the
 * descriptor and hand an open failure back unchanged.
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
std::atomic<const FileReader*> currentReader{&systemReader};

// Opens `name` in `dirFd` (AT_FDCWD: `path` itself) read-only; a failure
// carries `path`.
Result<UniqueFd> OpenReadOnly(int dirFd, const char* name, const std::string& path) {
  // Close-on-exec keeps the descriptor out of programs the process starts.
  UniqueFd fd(DirectOpenAt(dirFd, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", path, errno));
  return fd;
}

Result<UniqueFd> OpenReadOnly(const std::string& path) {
  return OpenReadOnly(AT_FDCWD, path.c_str(), path);
}

Result<std::size_t> ReadOnceFrom(Result<UniqueFd> fd, std::span<char> buffer) {
  if (!fd) return Fail(fd.error());
  const ssize_t got = DirectRead(fd->Get(), buffer.data(), buffer.size());
  // EINTR comes back as an error here, since exactly one read is issued; ReadWholeFrom retries it.
  if (got < 0) return Fail(Error::System(errno));
  return static_cast<std::size_t>(got);
}

Result<std::string> ReadWholeFrom(Result<UniqueFd> fd, const std::string& path,
                                  std::size_t maxBytes, FileEnd end) {
  if (!fd) return Fail(fd.error());
  std::string content;
  char chunk[4096];
  for (;;) {
    const ssize_t got = DirectRead(fd->Get(), chunk, sizeof chunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Path("read", path, errno));
    }
    if (got == 0) break;
    // `content` never exceeds `maxBytes`, so the subtraction cannot wrap, and there is no sum to
    // overflow at the default maximum. With a limit of 5000, a first chunk of 4096 leaves room for
    // 904.
    if (static_cast<std::size_t>(got) > maxBytes - content.size()) {
      return Fail(
          Error(fmt::format("read {}: {} (more than {} bytes)", path, ErrnoText(EFBIG), maxBytes),
                ErrorKind::Path, EFBIG, path));
    }
    content.append(chunk, static_cast<std::size_t>(got));
    // A file of exactly 4096 bytes fills the chunk and still needs a second, empty read.
    if (end == FileEnd::AtShortRead && static_cast<std::size_t>(got) < sizeof chunk) break;
  }
  return content;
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

// The exchange fetches the replaced reader in the same step that publishes the new one.
ScopedFileReader::ScopedFileReader(const FileReader& reader)
    : previous_(currentReader.exchange(&reader, std::memory_order_acq_rel)) {}

ScopedFileReader::~ScopedFileReader() {
  // This restores the reader that was replaced, so nested objects must end in reverse order;
  // otherwise a reader whose scope has ended could come back into use.
  currentReader.store(previous_, std::memory_order_release);
}

const FileReader& CurrentFileReader() {
  // Acquire pairs with the release in the swap, so a thread that sees a new reader's address also
  // sees the reader constructed.
  return *currentReader.load(std::memory_order_acquire);
}

Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) {
  return CurrentFileReader().ReadOnce(path, buffer);
}

Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes, FileEnd end) {
  return CurrentFileReader().ReadWhole(path, maxBytes, end);
}

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace quillmon
