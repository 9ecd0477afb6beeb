#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillmon::testing {

// The slow_sysfs FUSE server (tests/support/slow_sysfs) serving `source` at
// `mountPoint` with the given "PATTERN=RULE" arguments: chosen files answer
// their reads after a delay, never, or with an error. Mounted when the
// object is made; unmounted, and the server stopped, when it goes. Needs root
// and /dev/fuse; Available() tells whether this machine has them.
class SlowSysfs {
 public:
  SlowSysfs(std::string source, std::string mountPoint, std::vector<std::string> rules);
  ~SlowSysfs();
  SlowSysfs(const SlowSysfs&) = delete;
  SlowSysfs& operator=(const SlowSysfs&) = delete;

  // Empty when the server runs; else why it does not.
  const std::string& Failure() const { return failure_; }

  // The reason slow_sysfs cannot run here, or empty.
  static std::string Unavailable();

 private:
  std::string mountPoint_;
  pid_t pid_ = -1;
  std::string failure_;
};

}  // namespace quillmon::testing
