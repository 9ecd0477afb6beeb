#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "log/file_rotator.h"

namespace quillmon::log::testing {

// Sends everything written to `fd` (1 or 2) into a temporary file while the
// object lives; Text() returns what was written so far.
class ScopedFdCapture {
 public:
  explicit ScopedFdCapture(int fd);
  ~ScopedFdCapture();
  ScopedFdCapture(const ScopedFdCapture&) = delete;
  ScopedFdCapture& operator=(const ScopedFdCapture&) = delete;

  std::string Text() const;

 private:
  int fd_;
  int saved_;
  std::string path_;
};

// Sets TZ (a POSIX zone text such as "UTC0" or "IST-5:30") while it lives.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::string saved_;
  bool hadZone_;
};

// Puts the logger's default set-up back when it goes out of scope, for tests
// that point the process logger at a file of their own.
class DefaultLogOnExit {
 public:
  DefaultLogOnExit() = default;
  ~DefaultLogOnExit();
  DefaultLogOnExit(const DefaultLogOnExit&) = delete;
  DefaultLogOnExit& operator=(const DefaultLogOnExit&) = delete;
};

// Points the process logger at `rotator` with `level` while it lives.
class ScopedFileLog : DefaultLogOnExit {
 public:
  ScopedFileLog(std::unique_ptr<FileRotator> rotator, std::string_view level);
};

// The whole content of a file, or "<missing>" when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace quillmon::log::testing
