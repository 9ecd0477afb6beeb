/*
 * Runs SetupLog on a fresh directory tree and checks where the process logger's lines end up: in a
 * rotated file, on standard error, or where they went before when the size cannot be parsed. The
 * logger is shared by the whole process, so each test holds a DefaultLogOnExit that puts the
 * default back. Where standard error is captured, the capture is made before that guard and so
 * outlives it.
 */
#include "log/log_setup.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "log/logger.h"
#include "log_test_support.h"
#include "support/fixture_tree.h"

namespace quillmon::log {
namespace {

constexpr std::chrono::hours kWeek{168};

// Counts the current file together with rotated ones whose names begin with "q.log". A missing
// logs directory makes directory_iterator throw, which fails the test.
int LogFileCount(const quillmon::testing::FixtureTree& tree) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(tree.Path("logs"))) {
    count += entry.path().filename().string().starts_with("q.log") ? 1 : 0;
  }
  return count;
}

TEST(SetupLogTest, SwitchesToTheRotatedFileWithTheParsedSize) {
  const struct {
    std::string maxSize;
    // A limit of 0B starts a new file for each line, so three lines give three files, while the
    // larger limits keep them in one. 9EiB is 9 * 2^60 bytes, above the signed 64-bit maximum of
    // 2^63 - 1, which is just under 8 EiB.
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
      // The block ends before the files are examined, so the logger no longer points at q.log by
      // then.
      testing::DefaultLogOnExit restore;
      ASSERT_TRUE(SetupLog("INFO", tree.Path("logs/q.log"), c.maxSize, kWeek).has_value());
      // If this line were written, the 0B row would find a fourth file.
      Debugf("below the threshold");
      for (int i = 0; i < 3; ++i) Infof("line {}", i);
    }
    EXPECT_EQ(LogFileCount(tree), c.expectedFiles) << c.maxSize;
    // The newest line is in the file with the plain name, even after rotation.
    EXPECT_NE(testing::ReadText(tree.Path("logs/q.log")).find("]:  line 2\n"), std::string::npos);
  }
}

TEST(SetupLogTest, UnparsableSizeIsLoggedAndReturned) {
  quillmon::testing::FixtureTree tree;
  testing::ScopedFdCapture stderrCapture(STDERR_FILENO);
  testing::DefaultLogOnExit restore;
  InitDefaultLog();

  auto result = SetupLog("debug", tree.Path("logs/q.log"), "10XB", kWeek);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().Message(), "unhandled size name: xb");
  Infof("still on standard error");

  EXPECT_EQ(stderrCapture.Text(),
            "level=error msg=\"Parsing log size failed: unhandled size name: xb\"\n"
            "level=info msg=\"still on standard error\"\n");
  // Not even the directory is made when the size is refused.
  EXPECT_FALSE(std::filesystem::exists(tree.Path("logs")));
}

// The warning goes to standard error, before the switch: with a log path
// such as /dev/null it would otherwise never be seen.
TEST(SetupLogTest, WarnsOnceOnStandardErrorWhenTheLogPathIsNotARegularFile) {
  const struct {
    const char* name;
    bool link;  // else a regular file
    // A format text in which {0} is the root of the fixture tree; it is chosen at run time, hence
    // fmt::runtime below.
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
    // 0B asks for a new file at each line, so a warning tied to rotation would show up more than
    // once in the three lines below.
    ASSERT_TRUE(SetupLog("info", tree.Path("q.log"), "0B", kWeek).has_value());
    for (int i = 0; i < 3; ++i) Infof("line {}", i);
    EXPECT_EQ(stderrCapture.Text(), fmt::format(fmt::runtime(c.expectedStderr), tree.Root()))
        << c.name;
  }
}

// The command line's choices: lines kept on standard error with no log file
// made, in the layout asked for; a threshold that replaces the
// configuration's text, "error" included, which the text does not know.
TEST(SetupLogTest, ChoicesKeepLinesOnStandardErrorInTheirLayoutAndLevel) {
  const struct {
    const char* name;
    LogChoices choices;
    std::string_view level;                // the configuration's text
    // The number of entries checks the threshold as well: of the five calls below, Error lets two
    // through, "warn" three and "info" four.
    std::vector<std::string> stderrLines;  // beginnings, in order
    bool fileMade;
  } cases[] = {
      {"stderr in json, error threshold",
       {.toStandardError = true, .format = LineFormat::Json, .threshold = Level::Error},
       "debug",
       {R"({"ts":")", R"({"ts":")"},
       false},
      {"stderr in logfmt at the configuration's level",
       {.toStandardError = true, .format = LineFormat::Logfmt},
       "warn",
       {"ts=", "ts=", "ts="},
       false},
      {"stderr in the default layout",
       {.toStandardError = true},
       "info",
       {"level=info msg=\"info line\"", "level=warning", "level=error", "level=error"},
       false},
      {"the file in json",
       {.format = LineFormat::Json, .threshold = Level::Warning},
       "debug",
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quillmon::testing::FixtureTree tree;
    // Filled while the capture still exists and examined after the default log is back.
    std::string stderrText;
    {
      testing::ScopedFdCapture stderrCapture(STDERR_FILENO);
      testing::DefaultLogOnExit restore;
      ASSERT_TRUE(SetupLog(c.level, tree.Path("logs/q.log"), "10MB", kWeek, c.choices));
      Debugf("debug line");
      Infof("info line");
      Warnf("warning line");
      Errorf("error line");
      Errorf({{"peer", std::string("127.0.0.1:5")}}, "error with a field");
      stderrText = stderrCapture.Text();
    }
    std::vector<std::string> lines;
    std::istringstream stream(stderrText);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    // Has to stop the test on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(lines.size(), c.stderrLines.size()) << stderrText;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.stderrLines[i])) << lines[i];
    }
    EXPECT_EQ(std::filesystem::exists(tree.Path("logs/q.log")), c.fileMade);
    if (c.choices.format == LineFormat::Json) {
      const std::string text = c.fileMade ? testing::ReadText(tree.Path("logs/q.log")) : stderrText;
      // The text stops at the colon before the line number, so moving the calls does not break the
      // test.
      EXPECT_NE(text.find(R"("level":"error","caller":"tests/unit/log/log_setup_test.cpp:)"),
                std::string::npos)
          << text;
      EXPECT_NE(text.find(R"("msg":"error with a field","peer":"127.0.0.1:5"})"), std::string::npos)
          << text;
      // Both JSON rows give "debug" as the configuration's text, so this line would appear if the
      // chosen threshold did not replace it.
      EXPECT_EQ(text.find("debug line"), std::string::npos) << text;
    }
  }
}

}  // namespace
}  // namespace quillmon::log
