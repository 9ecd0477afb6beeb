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

// How often a write looks whether the current file is still linked.
constexpr std::chrono::seconds kDeletedCheckInterval{1};

Error RenameError(const std::string& from, const std::string& to, int errnum) {
  return Error(fmt::format("rename {} {}: {}", from, to, ErrnoText(errnum)), ErrorKind::Path,
               errnum, from);
}

Result<std::size_t> WriteAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::Path("write", path, errno));
    }
    written += static_cast<std::size_t>(n);
  }
  return written;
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
  if (current_ && currentDeleted()) current_.Reset();
  if (auto opened = setupCurrent(); !opened) return Fail(opened.error());
  if (shouldRotate()) {
    if (auto rotated = rotate(); !rotated) return Fail(rotated.error());
  }
  auto written = WriteAll(current_.Get(), bytes, basePath_);
  if (!written) return Fail(written.error());
  size_ += static_cast<std::int64_t>(*written);
  return *written;
}

Result<void> FileRotator::Close() {
  if (!current_) return Ok();
  if (::close(current_.Release()) != 0) return Fail(Error::Path("close", basePath_, errno));
  return Ok();
}

Result<void> FileRotator::setupCurrent() {
  if (current_) return Ok();
  struct stat status;
  if (::stat(basePath_.c_str(), &status) != 0) {
    if (errno != ENOENT) return Fail(Error::Path("stat", basePath_, errno));
    return createCurrent();
  }
  // Continue the existing file: its age counts from its last change.
  UniqueFd fd(::open(basePath_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!fd) return Fail(Error::Path("open", basePath_, errno));
  if (::fstat(fd.Get(), &status) != 0) return Fail(Error::Path("stat", basePath_, errno));
  current_ = std::move(fd);
  size_ = status.st_size;
  startTime_ = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(status.st_mtim.tv_sec) +
          std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
  return Ok();
}

// A fresh, empty current file. On failure no file is open and the next write
// tries again.
Result<void> FileRotator::createCurrent() {
  UniqueFd fd(::open(basePath_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!fd) return Fail(Error::Path("open", basePath_, errno));
  current_ = std::move(fd);
  size_ = 0;
  startTime_ = now_();
  return Ok();
}

// Lines written to a file that no directory holds any more are lost for
// good, and nothing else would ever replace it short of a rotation: the file
// is given up so that the write creates it anew (or fails, and is tried
// again, while its directory is missing). Looked at no more than once a
// second, so a line normally still costs the two tests and one write.
bool FileRotator::currentDeleted() {
  const auto now = now_();
  if (now - lastDeletedCheck_ < kDeletedCheckInterval) return false;
  lastDeletedCheck_ = now;
  struct stat status;
  return ::fstat(current_.Get(), &status) == 0 && status.st_nlink == 0;
}

bool FileRotator::shouldRotate() const {
  return size_ > maxSize_ || now_() - startTime_ > maxAge_;
}

// The current file is given up before anything is moved, so a rotation that
// fails part-way leaves no file open: the next write reopens the current file
// and tries the rotation again instead of writing to a closed file forever.
Result<void> FileRotator::rotate() {
  if (auto closed = Close(); !closed) return closed;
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

}  // namespace quillmon::log
