/*
 * Runs SetupLog on real temporary directories and judges it by what it leaves behind: the number
 * of log files, the text in the current one, and the lines on standard error. The logger is shared
 * by the whole process, so each test holds a DefaultLogOnExit that puts the default back before
 * the directory goes away.
 */
#include "log/log_setup.h"

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/logger.h"
#include "log_test_support.h"
#include "support/fixture_tree.h"

namespace quillmon::log {
namespace {

constexpr std::chrono::hours kWeek{168};

int LogFileCount(const quillmon::testing::FixtureTree& tree) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tree.Path("logs"))) {
    // Matching the start of the name counts rotated files such as "q.log.1" along with "q.log".
    count += entry.path().filename().string().starts_with("q.log") ? 1 : 0;
  }
  return count;
}

TEST(SetupLogTest, SwitchesToTheRotatedFileWithTheParsedSize) {
  const struct {
    std::string maxSize;
    int expectedFiles;  // after three lines
  } cases[] = {
      {"0B", 3},
      {"1,000", 1},
      {"10MB", 1},
      // Beyond the largest signed size: no limit, not a negative one.
      {"9EiB", 1},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    {
      testing::DefaultLogOnExit restore;
      ASSERT_TRUE(SetupLog("INFO", tree.Path("logs/q.log"), c.maxSize, kWeek).has_value());
      // Were this line written, the "0B" row would see a fourth line and so a fourth file.
      Debugf("below the threshold");
      for (int i = 0; i < 3; ++i) Infof("line {}", i);
    }
    EXPECT_EQ(LogFileCount(tree), c.expectedFiles) << c.maxSize;
    // After a rotation the plain name holds the newest line.
    EXPECT_NE(testing::ReadText(tree.Path("logs/q.log")).find("]:  line 2\n"), std::string::npos);
  }
}

TEST(SetupLogTest, UnparsableSizeIsLoggedAndReturned) {
  quillmon::testing::FixtureTree tree;
  testing::ScopedFdCapture stderrCapture(STDERR_FILENO);
  // Declared after the capture, so it is destroyed first and the logger is reset while standard
  // error is still redirected.
  testing::DefaultLogOnExit restore;
  InitDefaultLog();

  auto result = SetupLog("debug", tree.Path("logs/q.log"), "10XB", kWeek);
  ASSERT_FALSE(result.has_value());
  // The unit is reported in lower case although "10XB" was passed.
  EXPECT_EQ(result.error().Message(), "unhandled size name: xb");
  Infof("still on standard error");

  EXPECT_EQ(stderrCapture.Text(),
            "level=error msg=\"Parsing log size failed: unhandled size name: xb\"\n"
            "level=info msg=\"still on standard error\"\n");
  // A bad size is refused before the log directory is created.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("logs")));
}

// The warning goes to standard error, before the switch: with a log path
// such as /dev/null it would otherwise never be seen.
TEST(SetupLogTest, WarnsOnceOnStandardErrorWhenTheLogPathIsNotARegularFile) {
  const struct {
    const char* name;
    bool link;  // else a regular file
    std::string expectedStderr;
  } cases[] = {
      {"symbolic link to /dev/null", true,
       "level=warning msg=\"log file {0}/q.log is not a regular file: it is written to but "
       "never rotated\"\n"},
      {"regular file", false, ""},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    if (c.link) {
      tree.Symlink("/dev/null", "q.log");
    } else {
      tree.WriteFile("q.log", "");
    }
    testing::ScopedFdCapture stderrCapture(STDERR_FILENO);
    testing::DefaultLogOnExit restore;
    InitDefaultLog();
    ASSERT_TRUE(SetupLog("info", tree.Path("q.log"), "0B", kWeek).has_value());
    // With a limit of "0B" a regular file rotates between these lines; for the link they show that
    // the warning is not repeated.
    for (int i = 0; i < 3; ++i) Infof("line {}", i);
    EXPECT_EQ(stderrCapture.Text(), fmt::format(fmt::runtime(c.expectedStderr), tree.Root()))
        << c.name;
  }
}

}  // namespace
}  // namespace quillmon::log
