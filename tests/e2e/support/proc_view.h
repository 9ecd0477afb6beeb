#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "support/exporter_process.h"
#include "support/fixture_tree.h"

namespace quillmon::testing {

// A directory to mount over /proc in a child's private mount namespace. The
// real /proc shows through it: every entry other than the process
// directories is a link into a mount of the real /proc kept inside the view
// ("self" included, so /proc/self/mounts still reads the child's mounts),
// and so are the directories of the processes it is told to show.
// The files given take the place of the real ones, or stand where this
// kernel has none (an mdstat on a kernel built without MD).
class ProcView {
 public:
  // Pairs of a name in /proc and the file whose content it shows.
  explicit ProcView(const std::vector<std::pair<std::string, std::string>>& files);

  // The mounts that make the view: the real /proc into the view, then the
  // view over /proc.
  std::vector<Mount> Mounts() const;

  // Shows /proc/<pid> of a process started over the view (the leak checker
  // of a sanitized build reads its own process by number at exit).
  void ShowProcess(pid_t pid) const;

 private:
  FixtureTree dir_;
};

}  // namespace quillmon::testing
