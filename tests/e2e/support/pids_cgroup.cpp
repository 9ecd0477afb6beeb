/*
 * Makes a control group as a directory, sets its task limit and works it through the small files
 * the kernel keeps there. Make hands the new directory to an object at once, so that a failure to
 * set the limit removes it again. A non-empty dir_ stands for ownership: moving from an object
 * empties it, and its destructor then removes nothing.
 */
#include "support/pids_cgroup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

namespace quillmon::testing {
namespace {

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path);
  file << text;
  // The flush brings the text to the kernel now, so that a refused write shows in the state
  // returned.
  file.flush();
  return static_cast<bool>(file);
}

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Where new groups with the pids controller can be made.
std::optional<std::string> PidsRoot() {
  const std::string unified = "/sys/fs/cgroup";
  if (ReadText(unified + "/cgroup.subtree_control").find("pids") != std::string::npos) {
    return unified;
  }
  const std::string legacy = "/sys/fs/cgroup/pids";
  if (::access((legacy + "/cgroup.procs").c_str(), W_OK) == 0) return legacy;
  return std::nullopt;
}

}  // namespace

std::optional<PidsCgroup> PidsCgroup::Make(long maxTasks) {
  const auto root = PidsRoot();
  if (!root) return std::nullopt;
  // Named after the process id, so a second group made while the first still exists fails at
  // mkdir.
  std::string dir = *root + "/quillmon-test-" + std::to_string(::getpid());
  if (::mkdir(dir.c_str(), 0755) != 0) return std::nullopt;
  PidsCgroup group(std::move(dir));
  if (!WriteText(group.dir_ + "/pids.max", std::to_string(maxTasks))) return std::nullopt;
  return group;
}

PidsCgroup::PidsCgroup(PidsCgroup&& other) noexcept : dir_(std::exchange(other.dir_, {})) {}

PidsCgroup::~PidsCgroup() {
  if (!dir_.empty()) ::rmdir(dir_.c_str());
}

bool PidsCgroup::Add(pid_t pid) const {
  return WriteText(dir_ + "/cgroup.procs", std::to_string(pid));
}

long PidsCgroup::Refusals() const {
  const std::string events = ReadText(dir_ + "/pids.events");
  const auto at = events.find("max ");
  // For a line "max 3" the number starts four characters on, and stol reads 3.
  return at == std::string::npos ? 0 : std::stol(events.substr(at + 4));
}

}  // namespace quillmon::testing
