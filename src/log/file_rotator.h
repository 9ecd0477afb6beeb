#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quillmon::log {

// Writes the log file and rotates it by size and age. Before each write the
// file is rotated when it holds more than `maxSize` bytes or began more than
// `maxAge` ago; up to four old files are kept as <path>.1 (newest) to
// <path>.4 (oldest). Only a regular file is ever rotated: a device node, a
// named pipe or a symbolic link given as the path is written to as it is and
// never renamed or replaced. Not thread-safe: the logger's lock serialises
// all calls.
class FileRotator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr int keepFiles = 5;  // the current file included

  // Creates the file's directory with its parents; opens nothing yet.
  FileRotator(std::string path, std::int64_t maxSize, std::chrono::nanoseconds maxAge,
              Clock clock = std::chrono::system_clock::now);

  // Writes one line whole or not at all; returns the bytes written or why
  // the line was lost. A failed open or rotation is tried again by the next
  // write. A line that lands in a file no directory holds any more (deleted,
  // or its directory removed) is written again into the file created anew,
  // and counts as lost only when that fails.
  Result<std::size_t> Write(std::string_view bytes);
  Result<void> Close();
  // Closes the current file, so that the next write opens the path afresh:
  // how the service follows a rotation made by another program.
  void Reopen();

  std::string getLogPath(int number) const;
  // Bytes in the current file as far as the rotator knows.
  std::int64_t Size() const { return size_; }

 private:
  Result<void> setupCurrent();
  Result<void> createCurrent();
  Result<std::size_t> writeWhole(std::string_view bytes);
  void takeBack(std::size_t written);
  bool currentDeleted() const;
  bool shouldRotate() const;
  Result<void> rotate();
  Result<void> shiftOldFiles();

  std::string basePath_;
  std::int64_t maxSize_;
  std::chrono::nanoseconds maxAge_;
  UniqueFd current_;
  std::int64_t size_ = 0;
  std::chrono::system_clock::time_point startTime_;
  bool rotatable_ = true;  // the path names a regular file
  Clock now_;
};

std::unique_ptr<FileRotator> NewFileRotator(std::string path, std::int64_t maxSize,
                                            std::chrono::nanoseconds maxAge);

// Whether `path` names something other than a regular file (a device node, a
// named pipe, a symbolic link, ...): such a log path is written to but never
// rotated. A missing path is not.
bool IsNonRegularLogPath(const std::string& path);

}  // namespace quillmon::log
