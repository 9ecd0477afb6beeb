/*
 * Runs the slow_sysfs server as a child process for the life of an object. The constructor checks
 * the machine, forks, and polls until the mount shows up or the child ends, leaving the reason in
 * failure_ if it does not. The destructor acts only when pid_ is positive, that is, while there is
 * a child to stop and reap.
 */
#include "support/slow_sysfs.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#ifndef QUILLMON_SLOW_SYSFS
#define QUILLMON_SLOW_SYSFS ""
#endif

namespace quillmon::testing {
namespace {

// A mounted file system has another device number than its parent directory; before the mount both
// are the same. A failed stat counts as not mounted.
bool Mounted(const std::string& mountPoint) {
  struct stat inner {
  }, outer{};
  return ::stat(mountPoint.c_str(), &inner) == 0 &&
         ::stat((mountPoint + "/..").c_str(), &outer) == 0 && inner.st_dev != outer.st_dev;
}

}  // namespace

std::string SlowSysfs::Unavailable() {
  if (::geteuid() != 0) return "needs root to mount a FUSE file system";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not usable";
  if (::access(QUILLMON_SLOW_SYSFS, X_OK) != 0) {
    return std::string("no slow_sysfs server at \"") + QUILLMON_SLOW_SYSFS + '"';
  }
  return {};
}

SlowSysfs::SlowSysfs(std::string source, std::string mountPoint, std::vector<std::string> rules)
    : mountPoint_(std::move(mountPoint)) {
  if (failure_ = Unavailable(); !failure_.empty()) return;
  ::mkdir(mountPoint_.c_str(), 0755);
  std::vector<std::string> args = {QUILLMON_SLOW_SYSFS, source, mountPoint_};
  args.insert(args.end(), rules.begin(), rules.end());
  // Points into the strings of args, so args must not change from here to the exec.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    failure_ = std::string("cannot fork slow_sysfs: ") + std::strerror(errno);
    return;
  }
  for (int i = 0; i < 1000; ++i) {
    if (Mounted(mountPoint_)) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child is already reaped, so the destructor must not signal this number, which the
      // system may give to another process.
      pid_ = -1;
      failure_ = "slow_sysfs ended before mounting " + mountPoint_;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // pid_ stays set here, so the destructor still stops the late server.
  failure_ = "slow_sysfs did not mount " + mountPoint_ + " within 10 s";
}

SlowSysfs::~SlowSysfs() {
  if (pid_ <= 0) return;
  // A lazy unmount returns even while a read hangs in the server; the
  // server then ends on SIGTERM.
  ::umount2(mountPoint_.c_str(), MNT_DETACH);
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Up to 500 waits of 10 ms, about 5 s, before the server is killed outright.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
}

}  // namespace quillmon::testing
