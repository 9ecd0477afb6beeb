/*
 * Checks ResolveLinks on a sysfs-like tree with relative, chained, absolute and dangling links.
 * Expected paths come from std::filesystem::canonical, and the last test repeats one lookup in a
 * child process that has hidden /proc from itself.
 */
#include "collectors/sysfs.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "support/fixture_tree.h"

namespace quillmon::sysfs {
namespace {

// A tree shaped like sysfs: a class entry linking into devices, a chip
// directory whose "device" link climbs back to its parent device.
void WriteDeviceTree(const testing::FixtureTree& tree) {
  tree.MakeDir("sys/devices/platform/coretemp.0/hwmon/hwmon2");
  // Resolved from hwmon2, three steps up reach platform, so the link leads back to its own
  // ancestor coretemp.0.
  tree.Symlink("../../../coretemp.0", "sys/devices/platform/coretemp.0/hwmon/hwmon2/device");
  tree.Symlink("../../devices/platform/coretemp.0/hwmon/hwmon2", "sys/class/hwmon/hwmon2");
  // Linux appends " (deleted)" to /proc descriptor links of removed files; here it is part of a
  // real name and must be kept.
  tree.MakeDir("sys/devices/virtual/x (deleted)");
  tree.Symlink("../../devices/virtual/x (deleted)", "sys/class/hwmon/odd");
  tree.Symlink("hwmon2", "sys/class/hwmon/alias");
  tree.Symlink(tree.Path("sys/class/hwmon/alias/device"), "sys/class/hwmon/absolute");
}

// The temporary root may itself lie behind a link, so expected paths are resolved too. Throws if
// the path does not exist.
std::string Canonical(const std::string& path) {
  return std::filesystem::canonical(path);
}

TEST(ResolveLinksTest, FollowsEveryLinkToTheRealDirectory) {
  testing::FixtureTree tree;
  WriteDeviceTree(tree);
  const std::string device = Canonical(tree.Path("sys/devices/platform/coretemp.0"));
  const struct {
    std::string path, resolved;
  } cases[] = {
      {tree.Path("sys/class/hwmon/hwmon2/device"), device},
      {tree.Path("sys/class/hwmon/alias/device"), device},
      {tree.Path("sys/class/hwmon/absolute"), device},
      {tree.Path("sys/class/hwmon/hwmon2/device/hwmon/hwmon2/.."), device + "/hwmon"},
      {tree.Path("sys/class/hwmon/odd"), Canonical(tree.Path("sys/devices/virtual/x (deleted)"))},
  };
  for (const auto& c : cases) EXPECT_EQ(ResolveLinks(c.path), c.resolved) << c.path;
}

TEST(ResolveLinksTest, DanglingLinkFails) {
  testing::FixtureTree tree;
  tree.Symlink("../../devices/gone", "sys/class/hwmon/hwmon0/device");
  const auto resolved = ResolveLinks(tree.Path("sys/class/hwmon/hwmon0/device"));
  ASSERT_FALSE(resolved.has_value());
  EXPECT_TRUE(resolved.error().Is(ENOENT));
}

// Containers may run without /proc; resolution then asks component by
// component and must give the same answer.
TEST(ResolveLinksTest, ResolvesWithoutProc) {
  testing::FixtureTree tree;
  WriteDeviceTree(tree);
  const std::string path = tree.Path("sys/class/hwmon/hwmon2/device");
  // The child's memory is its own after fork, so its answer returns through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A private mount namespace with an empty /proc; 2 means "cannot hide /proc".
    ::close(fds[0]);
    // The order matters: without the private remount, the tmpfs over /proc could propagate out of
    // the new namespace.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) {
      ::_exit(2);
    }
    const auto resolved = ResolveLinks(path);
    if (!resolved) ::_exit(1);
    const bool written = ::write(fds[1], resolved->data(), resolved->size()) ==
                         static_cast<ssize_t>(resolved->size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string output;
  char buffer[4096];
  // Ends at end of file, which comes only because the parent closed its own write end first.
  for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Must precede the check for 0, or a machine without the privilege would fail instead of
  // skipping.
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no permission to hide /proc";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(output, Canonical(tree.Path("sys/devices/platform/coretemp.0")));
}

}  // namespace
}  // namespace quillmon::sysfs
