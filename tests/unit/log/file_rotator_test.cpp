#include "log/file_rotator.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log_test_support.h"
#include "support/fixture_tree.h"
#include "util/unique_fd.h"

namespace quillmon::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::system_clock;
using Files = std::map<std::string, std::string>;

constexpr nanoseconds kWeek = hours(168);

// Every file in the directory with its content.
Files DirectoryContents(const std::string& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    files[entry.path().filename().string()] = testing::ReadText(entry.path().string());
  }
  return files;
}

void WriteAll(FileRotator& rotator, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    auto written = rotator.Write(line);
    ASSERT_TRUE(written.has_value()) << written.error().Message();
    EXPECT_EQ(*written, line.size());
  }
}

void SetAge(const std::string& path, std::chrono::seconds age) {
  const auto mtime = system_clock::now() - age;
  const auto since = mtime.time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(secs.count()), static_cast<long>(nanoseconds(since - secs).count())}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

TEST(FileRotatorTest, RotatesBySizeBeforeTheWriteAfterTheLimitWasPassed) {
  const struct {
    const char* name;
    std::int64_t maxSize;
    std::vector<std::string> lines;
    Files expected;
  } cases[] = {
      {"a file at exactly the limit still takes a line",
       10,
       {"12345", "67890", "abc", "x"},
       {{"q.log", "x"}, {"q.log.1", "1234567890abc"}}},
      {"max size 0 keeps one line per file",
       0,
       {"a\n", "b\n", "c\n"},
       {{"q.log", "c\n"}, {"q.log.1", "b\n"}, {"q.log.2", "a\n"}}},
      {"six rotations keep the current file and four old ones",
       0,
       {"1\n", "2\n", "3\n", "4\n", "5\n", "6\n", "7\n"},
       {{"q.log", "7\n"},
        {"q.log.1", "6\n"},
        {"q.log.2", "5\n"},
        {"q.log.3", "4\n"},
        {"q.log.4", "3\n"}}},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    FileRotator rotator(tree.Path("q.log"), c.maxSize, kWeek);
    WriteAll(rotator, c.lines);
    EXPECT_EQ(DirectoryContents(tree.Root()), c.expected) << c.name;
  }
}

TEST(FileRotatorTest, ContinuesAnExistingFileWithItsLengthAndAge) {
  const struct {
    const char* name;
    std::string existing;
    std::chrono::seconds age;
    std::int64_t maxSize;
    Files expected;
  } cases[] = {
      {"six days old is appended to", "old\n", hours(24 * 6), 1000, {{"q.log", "old\nnew\n"}}},
      {"eight days old is rotated at the first line",
       "old\n",
       hours(24 * 8),
       1000,
       {{"q.log", "new\n"}, {"q.log.1", "old\n"}}},
      {"length at the limit is appended to",
       "0123456789",
       hours(0),
       10,
       {{"q.log", "0123456789new\n"}}},
      {"length past the limit is rotated",
       "0123456789A",
       hours(0),
       10,
       {{"q.log", "new\n"}, {"q.log.1", "0123456789A"}}},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    tree.WriteFile("q.log", c.existing);
    SetAge(tree.Path("q.log"), c.age);
    FileRotator rotator(tree.Path("q.log"), c.maxSize, kWeek);
    WriteAll(rotator, {"new\n"});
    EXPECT_EQ(DirectoryContents(tree.Root()), c.expected) << c.name;
  }
}

TEST(FileRotatorTest, MaxAgeZeroRotatesOnlyOnceTimeHasPassed) {
  const struct {
    const char* name;
    nanoseconds tick;
    Files expected;
  } cases[] = {
      {"no time passed: an age equal to the limit is kept",
       nanoseconds(0),
       {{"q.log", "a\nb\nc\n"}}},
      {"any time passed: rotated before every line",
       nanoseconds(1),
       {{"q.log", "c\n"}, {"q.log.1", "b\n"}, {"q.log.2", "a\n"}, {"q.log.3", ""}}},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    system_clock::time_point now{};
    FileRotator rotator(tree.Path("q.log"), 1000, nanoseconds(0), [&now, tick = c.tick] {
      now += std::chrono::duration_cast<system_clock::duration>(tick);
      return now;
    });
    WriteAll(rotator, {"a\n", "b\n", "c\n"});
    EXPECT_EQ(DirectoryContents(tree.Root()), c.expected) << c.name;
  }
}

TEST(FileRotatorTest, SkipsMissingNumbersWhenShifting) {
  quillmon::testing::FixtureTree tree;
  tree.WriteFile("q.log", "current\n");
  tree.WriteFile("q.log.1", "one\n");
  tree.WriteFile("q.log.3", "three\n");
  FileRotator rotator(tree.Path("q.log"), 0, kWeek);
  WriteAll(rotator, {"new\n"});
  EXPECT_EQ(DirectoryContents(tree.Root()), (Files{{"q.log", "new\n"},
                                                   {"q.log.1", "current\n"},
                                                   {"q.log.2", "one\n"},
                                                   {"q.log.4", "three\n"}}));
}

TEST(FileRotatorTest, CreatesTheDirectoryAtOnceAndTheFileAtTheFirstWrite) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  quillmon::testing::FixtureTree tree;
  const std::string path = tree.Path("var/log/quillmon/q.log");
  FileRotator rotator(path, 1000, kWeek);

  struct stat status;
  ASSERT_EQ(::stat(tree.Path("var/log/quillmon").c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0755 & ~mask);
  EXPECT_FALSE(fs::exists(path));

  WriteAll(rotator, {"first\n"});
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
  EXPECT_EQ(testing::ReadText(path), "first\n");
}

TEST(FileRotatorTest, FailedOpenIsReportedAndTriedAgain) {
  quillmon::testing::FixtureTree tree;
  tree.WriteFile("blocker", "a file where a directory should be");
  FileRotator rotator(tree.Path("blocker/q.log"), 1000, kWeek);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto written = rotator.Write("line\n");
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().Message(),
              "stat " + tree.Path("blocker/q.log") + ": not a directory");
  }
  tree.Remove("blocker");
  tree.MakeDir("blocker");
  WriteAll(rotator, {"line\n"});
  EXPECT_EQ(testing::ReadText(tree.Path("blocker/q.log")), "line\n");
}

// A rotation that fails after the current file was closed must not leave the
// rotator writing to a closed file: once the cause is gone, lines come back.
TEST(FileRotatorTest, ResumesAfterAFailedRotation) {
  const struct {
    const char* name;
    std::function<void(quillmon::testing::FixtureTree&)> breakRotation;
    std::function<void(quillmon::testing::FixtureTree&)> repair;
    std::vector<std::string> expectedErrors;  // {0} stands for the tree's root
    Files expected;
  } cases[] = {
      {"oldest slot blocked by a directory",
       [](auto& tree) { tree.WriteFile("logs/q.log.4/keep", "x"); },
       [](auto& tree) { tree.Remove("logs/q.log.4"); },
       {"remove {0}/logs/q.log.4: directory not empty",
        "remove {0}/logs/q.log.4: directory not empty"},
       {{"q.log", "resumed\n"}, {"q.log.1", "before\n"}}},
      {"log directory removed",
       [](auto& tree) { tree.Remove("logs"); },
       [](auto& tree) { tree.MakeDir("logs"); },
       {"rename {0}/logs/q.log {0}/logs/q.log.1: no such file or directory",
        "open {0}/logs/q.log: no such file or directory"},
       {{"q.log", "resumed\n"}}},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    // Time stands still, so only the size rotates, and the rotation is
    // what fails.
    FileRotator rotator(tree.Path("logs/q.log"), 0, kWeek,
                        [] { return system_clock::time_point{}; });
    WriteAll(rotator, {"before\n"});

    c.breakRotation(tree);
    for (const std::string& expectedError : c.expectedErrors) {
      auto written = rotator.Write("lost\n");
      ASSERT_FALSE(written.has_value()) << c.name;
      EXPECT_EQ(written.error().Message(), fmt::format(fmt::runtime(expectedError), tree.Root()))
          << c.name;
    }

    c.repair(tree);
    WriteAll(rotator, {"resumed\n"});
    EXPECT_EQ(DirectoryContents(tree.Path("logs")), c.expected) << c.name;
  }
}

// A current file that was deleted would swallow every later line: the very
// write that lands in it notices, creates the file anew and writes the line
// there, or reports it lost. A file that was only renamed is still a file,
// and is kept.
TEST(FileRotatorTest, CreatesADeletedFileAnew) {
  const struct {
    const char* name;
    std::function<void(quillmon::testing::FixtureTree&)> breakFile;
    std::function<void(quillmon::testing::FixtureTree&)> repair;
    std::string expectedError;  // of the write after the break; {0} stands for the tree's root
    Files expected;
  } cases[] = {
      {"file deleted",
       [](auto& tree) { tree.Remove("logs/q.log"); },
       [](auto&) {},
       "",
       {{"q.log", "second\nthird\n"}}},
      {"directory removed, then back",
       [](auto& tree) { tree.Remove("logs"); },
       [](auto& tree) { tree.MakeDir("logs"); },
       "open {0}/logs/q.log: no such file or directory",
       {{"q.log", "third\n"}}},
      {"file renamed",
       [](auto& tree) { fs::rename(tree.Path("logs/q.log"), tree.Path("logs/q.log.moved")); },
       [](auto&) {},
       "",
       {{"q.log.moved", "first\nsecond\nthird\n"}}},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    FileRotator rotator(tree.Path("logs/q.log"), 1000, kWeek);
    WriteAll(rotator, {"first\n"});

    c.breakFile(tree);
    auto written = rotator.Write("second\n");
    if (c.expectedError.empty()) {
      EXPECT_TRUE(written.has_value()) << c.name << ": " << written.error().Message();
    } else {
      ASSERT_FALSE(written.has_value()) << c.name;
      EXPECT_EQ(written.error().Message(), fmt::format(fmt::runtime(c.expectedError), tree.Root()))
          << c.name;
    }

    c.repair(tree);
    WriteAll(rotator, {"third\n"});
    EXPECT_EQ(DirectoryContents(tree.Path("logs")), c.expected) << c.name;
  }
}

// What stands at a path, as far as a rotation could change it.
struct NodeIdentity {
  ino_t inode = 0;
  mode_t mode = 0;
  dev_t device = 0;
  std::string linkText;
  bool operator==(const NodeIdentity&) const = default;
};

NodeIdentity IdentityOf(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  NodeIdentity identity{status.st_ino, status.st_mode, status.st_rdev, ""};
  if (S_ISLNK(status.st_mode)) identity.linkText = fs::read_symlink(path).string();
  return identity;
}

// The directory's entries, sorted (reading them could block on a pipe).
std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Everything a non-blocking reader of a named pipe can take now.
std::string Drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// A device node, a named pipe or a symbolic link as the log path is written
// to, and neither renamed, nor replaced by a regular file, nor joined by
// numbered files: run as root with log_path /dev/null, a rotation would
// otherwise replace the host's /dev/null.
TEST(FileRotatorTest, NonRegularLogPathIsWrittenButNeverRotated) {
  const std::vector<std::string> lines = {"a\n", "b\n", "c\n"};
  const struct {
    const char* name;
    // Makes the path; false when this process may not (mknod needs root).
    std::function<bool(quillmon::testing::FixtureTree&, const std::string&)> make;
    // Where the lines can be read back; empty: nowhere (a copy of /dev/null).
    std::string readBack;
  } cases[] = {
      {"character device",
       [](auto&, const std::string& path) {
         return ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) == 0;
       },
       ""},
      {"named pipe",
       [](auto&, const std::string& path) { return ::mkfifo(path.c_str(), 0644) == 0; }, "pipe"},
      {"symbolic link to a device",
       [](auto&, const std::string& path) { return ::symlink("/dev/null", path.c_str()) == 0; },
       ""},
      {"symbolic link to a regular file",
       [](auto& tree, const std::string& path) {
         tree.WriteFile("target.log", "");
         return ::symlink(tree.Path("target.log").c_str(), path.c_str()) == 0;
       },
       "target.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillmon::testing::FixtureTree tree;
    const std::string path = tree.Path("q.log");
    if (!c.make(tree, path)) {
      std::cout << "skipped " << c.name << ": " << ErrnoText(errno) << "\n";
      continue;
    }
    EXPECT_TRUE(IsNonRegularLogPath(path));
    // Held open for reading, so that opening the pipe for writing goes on.
    UniqueFd reader;
    if (c.readBack == "pipe") reader.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
    const NodeIdentity before = IdentityOf(path);
    const std::vector<std::string> namesBefore = Names(tree.Root());

    // Both limits long passed before every line.
    system_clock::time_point now{};
    FileRotator rotator(path, 0, nanoseconds(0), [&now] { return now += hours(1); });
    WriteAll(rotator, lines);
    rotator.Reopen();
    WriteAll(rotator, {"d\n"});

    EXPECT_EQ(IdentityOf(path), before);
    EXPECT_EQ(Names(tree.Root()), namesBefore);
    if (c.readBack == "pipe") {
      EXPECT_EQ(Drain(reader.Get()), "a\nb\nc\nd\n");
    } else if (!c.readBack.empty()) {
      EXPECT_EQ(testing::ReadText(tree.Path(c.readBack)), "a\nb\nc\nd\n");
    }
  }
  quillmon::testing::FixtureTree tree;
  tree.WriteFile("regular.log", "");
  EXPECT_FALSE(IsNonRegularLogPath(tree.Path("regular.log")));
  EXPECT_FALSE(IsNonRegularLogPath(tree.Path("missing.log")));
}

// A regular log file that is replaced by a symbolic link while the service
// runs is not rotated away either.
TEST(FileRotatorTest, LogFileReplacedByALinkIsNotMovedByTheNextRotation) {
  quillmon::testing::FixtureTree tree;
  FileRotator rotator(tree.Path("q.log"), 0, kWeek);
  WriteAll(rotator, {"first\n"});
  tree.Remove("q.log");
  tree.Symlink("/dev/null", "q.log");
  WriteAll(rotator, {"second\n", "third\n"});
  EXPECT_EQ(fs::read_symlink(tree.Path("q.log")), "/dev/null");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree.Path("q.log.1"))));
}

// A log file on a full file system: a line that does not fit is not left
// in part (the next line would be glued to it), the size the rotator counts
// is the file's, and lines come back once space does. Runs on a thread with
// a mount namespace of its own, where a 64 KiB tmpfs is mounted; the mount
// goes with the thread.
void FillAndRecover(const std::string& dir) {
  const std::string filler = dir + "/filler";
  {
    const std::string block(8192, 'f');
    UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
    ASSERT_EQ(::write(fd.Get(), block.data(), block.size()), 8192);
  }
  const std::string path = dir + "/q.log";
  FileRotator rotator(path, std::numeric_limits<std::int64_t>::max(), kWeek);
  // 1000 bytes never end on a page boundary: the last line is cut short.
  const std::string line = std::string(999, 'x') + "\n";
  std::string expected;
  Result<std::size_t> written = 0u;
  for (int i = 0; i < 100 && written; ++i) {
    written = rotator.Write(line);
    if (written) expected += line;
  }
  ASSERT_FALSE(written.has_value()) << "the file system never filled up";
  EXPECT_EQ(written.error().Message(), "write " + path + ": no space left on device");
  for (int failing = 0; failing < 2; ++failing) {
    EXPECT_EQ(testing::ReadText(path), expected) << "a torn line stayed in the file";
    EXPECT_EQ(rotator.Size(), static_cast<std::int64_t>(expected.size()));
    EXPECT_FALSE(rotator.Write(line).has_value());
  }

  fs::remove(filler);
  WriteAll(rotator, {line, "back\n"});
  expected += line + "back\n";
  EXPECT_EQ(testing::ReadText(path), expected);
  EXPECT_EQ(rotator.Size(), static_cast<std::int64_t>(expected.size()));
}

TEST(FileRotatorTest, FullFileSystemLeavesNoTornLineAndKeepsTheSizeTrue) {
  quillmon::testing::FixtureTree tree;
  tree.MakeDir("small");
  const std::string dir = tree.Path("small");
  std::string unavailable;
  std::thread([&] {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") != 0) {
      unavailable = ErrnoText(errno);
      return;
    }
    FillAndRecover(dir);
  }).join();
  if (!unavailable.empty()) GTEST_SKIP() << "no private tmpfs (needs root): " << unavailable;
}

}  // namespace
}  // namespace quillmon::log
