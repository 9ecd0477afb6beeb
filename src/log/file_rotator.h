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
// <path>.4 (oldest). Not thread-safe: the logger's lock serialises all calls.
class FileRotator {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  static constexpr int keepFiles = 5;  // the current file included

  // Creates the file's directory with its parents; opens nothing yet.
  FileRotator(std::string path, std::int64_t maxSize, std::chrono::nanoseconds maxAge,
              Clock clock = std::chrono::system_clock::now);

  // Writes one line; returns the bytes written or why the line was lost. A
  // failed open or rotation is tried again by the next write, and a current
  // file that was deleted (its directory removed, say) is created anew.
  Result<std::size_t> Write(std::string_view bytes);
  Result<void> Close();

  std::string getLogPath(int number) const;

 private:
  Result<void> setupCurrent();
  Result<void> createCurrent();
  bool currentDeleted();
  bool shouldRotate() const;
  Result<void> rotate();
  Result<void> shiftOldFiles();

  std::string basePath_;
  std::int64_t maxSize_;
  std::chrono::nanoseconds maxAge_;
  UniqueFd current_;
  std::int64_t size_ = 0;
  std::chrono::system_clock::time_point startTime_;
  std::chrono::system_clock::time_point lastDeletedCheck_;
  Clock now_;
};

std::unique_ptr<FileRotator> NewFileRotator(std::string path, std::int64_t maxSize,
                                            std::chrono::nanoseconds maxAge);

}  // namespace quillmon::log
