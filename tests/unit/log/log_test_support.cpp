/*
 * Implements the scoped helpers that redirect a descriptor, the time zone or the process logger
 * and undo it on destruction. All three are process-wide state, so nested helpers must end in
 * reverse order.
 */
#include "log_test_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "log/logger.h"

namespace quillmon::log::testing {

ScopedFdCapture::ScopedFdCapture(int fd) : fd_(fd) {
  char name[] = "/tmp/quillmon-capture-XXXXXX";
  const int file = ::mkstemp(name);
  if (file < 0) throw std::runtime_error("mkstemp failed");
  path_ = name;
  // Text still buffered from before must reach the old target, not the capture file.
  std::fflush(nullptr);
  saved_ = ::dup(fd_);
  ::dup2(file, fd_);
  ::close(file);
}

ScopedFdCapture::~ScopedFdCapture() {
  std::fflush(nullptr);
  ::dup2(saved_, fd_);
  ::close(saved_);
  ::unlink(path_.c_str());
}

std::string ScopedFdCapture::Text() const {
  // Buffered output would otherwise be missing from the file read next.
  std::fflush(nullptr);
  return ReadText(path_);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  const char* current = std::getenv("TZ");
  // An unset TZ differs from an empty one, so its absence is remembered separately.
  hadZone_ = current != nullptr;
  if (hadZone_) saved_ = current;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (hadZone_) {
    ::setenv("TZ", saved_.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

ScopedFileLog::ScopedFileLog(std::unique_ptr<FileRotator> rotator, std::string_view level) {
  Init(std::move(rotator), level);
}

DefaultLogOnExit::~DefaultLogOnExit() {
  InitDefaultLog();
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace quillmon::log::testing
