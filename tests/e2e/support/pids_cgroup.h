#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace quillmon::testing {

// A fresh control group with a limit on its number of tasks (threads and
// processes), under the pids controller of cgroup v2 or v1. Removed with
// the object once its processes have ended.
class PidsCgroup {
 public:
  // nullopt when this host has no writable pids controller.
  static std::optional<PidsCgroup> Make(long maxTasks);
  ~PidsCgroup();
  PidsCgroup(PidsCgroup&& other) noexcept;
  PidsCgroup(const PidsCgroup&) = delete;
  PidsCgroup& operator=(const PidsCgroup&) = delete;
  PidsCgroup& operator=(PidsCgroup&&) = delete;

  // Moves a whole process (every thread of it) into the group.
  bool Add(pid_t pid) const;
  // How many times a task could not be made for the limit.
  long Refusals() const;

 private:
  explicit PidsCgroup(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace quillmon::testing
