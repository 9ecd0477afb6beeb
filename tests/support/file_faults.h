#pragma once

#include <string>

namespace quillmon {

// While an object of this type lives, reads of exactly `path` through the
// service's file reader fail with `errnum`, either at the open or at the
// read, and every attempt is counted. Other paths read the real files. This
// is how tests produce EACCES, EAGAIN, EIO or ENODATA, which a plain fixture
// tree cannot give as root. A file the service keeps open from an earlier
// scrape is not opened again: a fault at the open only counts its reads.
class ScopedFileFault {
 public:
  enum class Stage { Open, Read };

  ScopedFileFault(std::string path, int errnum, Stage stage = Stage::Read);
  ~ScopedFileFault();
  ScopedFileFault(const ScopedFileFault&) = delete;
  ScopedFileFault& operator=(const ScopedFileFault&) = delete;

  // How many times a reader tried this path.
  int Attempts() const;

 private:
  std::string path_;
};

}  // namespace quillmon
