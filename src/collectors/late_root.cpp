#include "collectors/late_root.h"

#include <sys/stat.h>

namespace quillmon::collectors {

bool IsDirectory(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

LateRoot::LateRoot(std::string root) : root_(std::move(root)), found_(IsDirectory(root_)) {}

bool LateRoot::Ready() const {
  if (found_.load(std::memory_order_acquire)) return true;
  if (!IsDirectory(root_)) return false;
  // Concurrent scrapes may both get here; each stores the same verdict.
  found_.store(true, std::memory_order_release);
  return true;
}

}  // namespace quillmon::collectors
