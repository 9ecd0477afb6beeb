#pragma once

#include <atomic>
#include <string>

namespace quillmon::collectors {

// True when `path` exists and is a directory (links followed).
bool IsDirectory(const std::string& path);

// The sysfs root of a collector that may be built before /sys is mounted.
// The root is checked at construction and, while it is not yet a directory,
// again at every scrape; once found it is kept for the life of the process.
// Overlapping scrapes may check it at the same time.
class LateRoot {
 public:
  explicit LateRoot(std::string root);

  // True once the root has been found to be a directory; checks again while
  // it has not.
  bool Ready() const;
  const std::string& Path() const { return root_; }

 private:
  std::string root_;
  mutable std::atomic<bool> found_;
};

}  // namespace quillmon::collectors
