#include "log/file_rotator.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

namespace quillmon::log {
namespace {

// mkdir -p with 0755; failures are left for the first write to report.
void CreateDirectories(const std::filesystem::path& directory) {
  std::filesystem::path partial;
  for (const auto& component : directory) {
    partial /= component;
    ::mkdir(partial.c_str(), 0755);
  }
}

bool Missing(const std::string& path) {
  struct stat status;
  return ::stat(path.c_str(), &status) != 0 && errno == ENOENT;
}

Error RenameError(const std::string& from, const std::string& to, int errnum) {
  return Error(fmt::format("rename {} {}: {}", from, to, ErrnoText(errnum)), ErrorKind::Path,
               errnum, from);
}

std::chrono::system_clock::time_point ModificationTime(const struct stat& status) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) +
          std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

}  // namespace

FileRotator::FileRotator(std::string path, std::int64_t maxSize, std::chrono::nanoseconds maxAge,
                         Clock clock)
    : basePath_(std::move(path)), maxSize_(maxSize), maxAge_(maxAge), now_(std::move(clock)) {
  const std::filesystem::path directory = std::filesystem::path(basePath_).parent_path();
  if (!directory.empty()) CreateDirectories(directory);
}

std::string FileRotator::getLogPath(int number) const {
  return fmt::format("{}.{}", basePath_, number);
}

Result<std::size_t> FileRotator::Write(std::string_view bytes) {
  if (auto opened = setupCurrent(); !opened) return Fail(opened.error());
  if (shouldRotate()) {
    if (auto rotated = rotate(); !rotated) return Fail(rotated.error());
  }
  auto written = writeWhole(bytes);
  if (!written || !currentDeleted()) return written;
  // The line went into a file that no directory holds any more (deleted, or
  // its directory removed): it is lost unless it reaches the file created
  // anew, and the loss is reported by this very write.
  current_.Reset();
  if (auto opened = setupCurrent(); !opened) return Fail(opened.error());
  return writeWhole(bytes);
}

// A write cut short (a full file system) leaves its part in the file, where
// the next line would be glued to it: the part is taken back, so a line is in
// the file whole or not at all, and `size_` counts what the file holds.
Result<std::size_t> FileRotator::writeWhole(std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(current_.Get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int errnum = n < 0 ? errno : EIO;
      takeBack(written);
      return Fail(Error::Path("write", basePath_, errnum));
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += static_cast<std::int64_t>(written);
  return written;
}

// Cuts the file back to its length before the failed write. The current
// file is opened for appending, so the next line starts where the cut is.
// Where that is impossible (not a regular file) the bytes stay and count.
void FileRotator::takeBack(std::size_t written) {
  if (written == 0) return;
  const auto part = static_cast<off_t>(written);
  struct stat status;
  if (::fstat(current_.Get(), &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= part &&
      ::ftruncate(current_.Get(), status.st_size - part) == 0) {
    return;
  }
  size_ += static_cast<std::int64_t>(written);
}

Result<void> FileRotator::Close() {
  if (!current_) return Ok();
  if (::close(current_.Release()) != 0) return Fail(Error::Path("close", basePath_, errno));
  return Ok();
}

void FileRotator::Reopen() {
  current_.Reset();
}

Result<void> FileRotator::setupCurrent() {
  if (current_) return Ok();
  struct stat status;
  if (::lstat(basePath_.c_str(), &status) != 0) {
    if (errno != ENOENT) return Fail(Error::Path("stat", basePath_, errno));
    return createCurrent();
  }
  rotatable_ = S_ISREG(status.st_mode);
  // Continue the existing file: its age counts from its last change. A
  // symbolic link whose target is gone gets the target created.
  UniqueFd fd(::open(basePath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return Fail(Error::Path("open", basePath_, errno));
  if (::fstat(fd.Get(), &status) != 0) return Fail(Error::Path("stat", basePath_, errno));
  current_ = std::move(fd);
  size_ = status.st_size;
  startTime_ = ModificationTime(status);
  return Ok();
}

// A fresh, empty current file. On failure no file is open and the next write
// tries again.
Result<void> FileRotator::createCurrent() {
  UniqueFd fd(::open(basePath_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return Fail(Error::Path("open", basePath_, errno));
  current_ = std::move(fd);
  rotatable_ = true;
  size_ = 0;
  startTime_ = now_();
  return Ok();
}

// One status call per line: a file no directory holds would swallow every
// later line unnoticed, and nothing else would ever replace it.
bool FileRotator::currentDeleted() const {
  struct stat status;
  return ::fstat(current_.Get(), &status) == 0 && status.st_nlink == 0;
}

bool FileRotator::shouldRotate() const {
  if (!rotatable_) return false;
  return size_ > maxSize_ || now_() - startTime_ > maxAge_;
}

// The current file is given up before anything is moved, so a rotation that
// fails part-way leaves no file open: the next write reopens the current file
// and tries the rotation again instead of writing to a closed file forever.
Result<void> FileRotator::rotate() {
  if (auto closed = Close(); !closed) return closed;
  // Replaced since it was opened by something that is not a regular file:
  // never moved, only opened again and written to.
  if (IsNonRegularLogPath(basePath_)) return setupCurrent();
  if (auto shifted = shiftOldFiles(); !shifted) return shifted;
  const std::string newest = getLogPath(1);
  if (::rename(basePath_.c_str(), newest.c_str()) != 0) {
    return Fail(RenameError(basePath_, newest, errno));
  }
  return createCurrent();
}

// Deletes the oldest file and moves each other one up by one number; a
// missing number is skipped, not filled.
Result<void> FileRotator::shiftOldFiles() {
  for (int number = keepFiles - 1; number >= 1; --number) {
    const std::string path = getLogPath(number);
    if (Missing(path)) continue;
    if (number == keepFiles - 1) {
      if (std::remove(path.c_str()) != 0) return Fail(Error::Path("remove", path, errno));
      continue;
    }
    const std::string next = getLogPath(number + 1);
    if (::rename(path.c_str(), next.c_str()) != 0) return Fail(RenameError(path, next, errno));
  }
  return Ok();
}

std::unique_ptr<FileRotator> NewFileRotator(std::string path, std::int64_t maxSize,
                                            std::chrono::nanoseconds maxAge) {
  return std::make_unique<FileRotator>(std::move(path), maxSize, maxAge);
}

bool IsNonRegularLogPath(const std::string& path) {
  struct stat status;
  return ::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

}  // namespace quillmon::log
