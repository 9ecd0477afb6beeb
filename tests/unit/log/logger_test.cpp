/*
 * Drives the logger end to end by what it leaves behind: each test sends the log to a file in a
 * fresh fixture tree, logs a few lines and reads the file only after the block holding the log
 * guard has closed. Logging goes through free functions that share one setup, so the guard's
 * lifetime decides where a line lands: in the file inside the block, on standard error after it.
 * Small parsers turn the text back into levels, messages and times, and captures of the standard
 * streams cover what is written outside the file.
 */
#include "log/logger.h"

#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <source_location>
#include <sstream>
#include <string>
#include <vector>

#include "log/file_rotator.h"
#include "log_test_support.h"
#include "support/fixture_tree.h"

namespace quillmon::log {
namespace {

constexpr std::chrono::hours kWeek{168};

// The limit of 1 << 20 is 1048576 bytes, far above the few lines a test writes, so size never
// forces a rotation and q.log holds the whole output.
std::unique_ptr<FileRotator> RotatorIn(const quillmon::testing::FixtureTree& tree) {
  return NewFileRotator(tree.Path("q.log"), 1 << 20, kWeek);
}

// Empty lines inside the text are kept, but the final line break adds none: "a\n\nb\n" gives "a",
// "" and "b". The LogOutput test counts on that empty element.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "LEVEL message" for each line of a log file.
std::vector<std::string> LevelsAndMessages(const std::string& text) {
  std::vector<std::string> result;
  for (const std::string& line : Lines(text)) {
    // The first ']' closes the level, as the line has to start with '['. The second search needs
    // two spaces after the colon, which is how a line without fields looks; "]: method=GET
    // path=/healthz  ..." has one space there and does not match.
    const std::size_t close = line.find(']');
    const std::size_t message = line.find("]:  ");
    // A line of another shape stays in the result with its text, so the comparison fails and shows
    // it instead of silently passing over it.
    if (line.empty() || line[0] != '[' || close == std::string::npos ||
        message == std::string::npos) {
      result.push_back("malformed: " + line);
      continue;
    }
    // For "[INFO] 2024-05-01T12:30:05Z  [a.cpp:7]:  hi" close is 5, so four characters from index
    // 1 give "INFO"; message + 4 steps over "]:  " and leaves "hi".
    result.push_back(line.substr(1, close - 1) + " " + line.substr(message + 4));
  }
  return result;
}

// "2024-05-01T12:30:05.12Z": date, clock, an optional fraction without
// trailing zeros, and Z.
bool IsUtcRfc3339(const std::string& text) {
  const std::string shape = "dddd-dd-ddTdd:dd:dd";
  // The shape has 19 characters, so with the Z at least 20 are needed. This check has to come
  // before the loop, which indexes text up to the length of the shape.
  if (text.size() < shape.size() + 1 || text.back() != 'Z') return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
      return false;
  }
  const std::string fraction = text.substr(shape.size(), text.size() - shape.size() - 1);
  if (fraction.empty()) return true;
  // Two to ten characters are the point and one to nine digits. ".12" passes; "." alone is too
  // short, and ".120" fails on its trailing zero.
  return fraction.size() >= 2 && fraction.size() <= 10 && fraction[0] == '.' &&
         fraction.find_first_not_of("0123456789", 1) == std::string::npos && fraction.back() != '0';
}

// Level names match in any case, as "DeBuG" shows. Text outside debug, info and warn, which
// includes "error" and "Warning", falls back to warn and puts two warnings at the head of the
// file, quoting the level in lower case.
TEST(LoggerTest, LevelTextSetsTheThreshold) {
  const struct {
    std::string level;
    std::vector<std::string> expected;
  } cases[] = {
      {"debug", {"ERROR e", "WARNING w", "INFO i", "DEBUG d"}},
      {"DeBuG", {"ERROR e", "WARNING w", "INFO i", "DEBUG d"}},
      {"INFO", {"ERROR e", "WARNING w", "INFO i"}},
      {"warn", {"ERROR e", "WARNING w"}},
      {"error",
       {"WARNING unknown log level: error, use default level: warn",
        "WARNING support level is [debug,info,warn]", "ERROR e", "WARNING w"}},
      {"Warning",
       {"WARNING unknown log level: warning, use default level: warn",
        "WARNING support level is [debug,info,warn]", "ERROR e", "WARNING w"}},
      {"",
       {"WARNING unknown log level: , use default level: warn",
        "WARNING support level is [debug,info,warn]", "ERROR e", "WARNING w"}},
  };
  for (const auto& c : cases) {
    quillmon::testing::FixtureTree tree;
    {
      testing::ScopedFileLog log(RotatorIn(tree), c.level);
      Errorf("e");
      Warnf("w");
      Infof("i");
      Debugf("d");
    }
    EXPECT_EQ(LevelsAndMessages(testing::ReadText(tree.Path("q.log"))), c.expected)
        << "level " << c.level;
  }
}

TEST(LoggerTest, FileLinesNameTheCallingSourceLine) {
  testing::ScopedTimeZone zone("UTC0");
  quillmon::testing::FixtureTree tree;
  int infoLine = 0;
  int errorLine = 0;
  {
    testing::ScopedFileLog log(RotatorIn(tree), "debug");
    // The expected number is taken from the line above the call, so nothing may be put between the
    // two. For the Errorf call, which spans several lines, the number meant is that of its first
    // line.
    infoLine = __LINE__ + 1;
    Infof("Server is running on {}", "127.0.0.1:9124");
    errorLine = __LINE__ + 1;
    Errorf({{"method", std::string("GET")},
            {"path", std::string("/healthz")},
            {"error", Error("write: broken pipe")}},
           "Failed to write healthz response to client");
  }
  // The second tail has method and path but no error field, although one is passed: the file
  // layout leaves it out.
  const std::vector<std::string> expectedTails = {
      fmt::format("  [{}:{}]:  Server is running on 127.0.0.1:9124", __FILE__, infoLine),
      fmt::format("  [{}:{}]: method=GET path=/healthz  Failed to write healthz response to client",
                  __FILE__, errorLine),
  };
  const std::vector<std::string> lines = Lines(testing::ReadText(tree.Path("q.log")));
  ASSERT_EQ(lines.size(), 2u);
  const std::string prefixes[] = {"[INFO] ", "[ERROR] "};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_TRUE(line.starts_with(prefixes[i])) << line;
    ASSERT_TRUE(line.ends_with(expectedTails[i])) << line;
    // What remains between the level and the tail must be the time alone, so an extra field or
    // space there fails the check. The subtraction is sound only because both ends were asserted
    // first.
    const std::string time =
        line.substr(prefixes[i].size(), line.size() - prefixes[i].size() - expectedTails[i].size());
    EXPECT_TRUE(IsUtcRfc3339(time)) << time;
  }
}

// Lines name the calling code relative to the source tree, LogOutput's as
// much as the others'.
TEST(LoggerTest, LogOutputWritesStandardOutputAndLogsAsItsCaller) {
  quillmon::testing::FixtureTree tree;
  std::string stdoutText;
  std::uint_least32_t firstLine = 0;
  {
    testing::ScopedFdCapture stdoutCapture(STDOUT_FILENO);
    testing::ScopedFileLog log(RotatorIn(tree), "info");
    // The three logging calls must stay on consecutive lines right below this one: caller(0),
    // caller(1) and caller(2) are offsets from the first.
    firstLine = std::source_location::current().line() + 1;
    LogOutput("Shutting down server...");
    LogOutput("Listening and serving {} on [{}://{}]\n", "quillmon", "http", "127.0.0.1:9124");
    Infof("plain");
    stdoutText = stdoutCapture.Text();
  }
  // Standard output gets the messages as they are, with no level, time or added line break, so the
  // first runs straight into the second. "plain" went through Infof and does not show up here.
  EXPECT_EQ(stdoutText,
            "Shutting down server...Listening and serving quillmon on [http://127.0.0.1:9124]\n");

  const std::vector<std::string> lines = Lines(testing::ReadText(tree.Path("q.log")));
  const auto caller = [&](std::uint_least32_t offset) {
    return fmt::format("  [tests/unit/log/logger_test.cpp:{}]:  ", firstLine + offset);
  };
  ASSERT_EQ(lines.size(), 4u);  // the second message ends in a line break
  EXPECT_NE(lines[0].find(caller(0) + "Shutting down server..."), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(caller(1) + "Listening and serving quillmon on [http://127.0.0.1:9124]"),
            std::string::npos)
      << lines[1];
  // The logger ends the line itself, so the break inside the second message leaves this empty line
  // and moves "plain" to index 3.
  EXPECT_EQ(lines[2], "");
  EXPECT_NE(lines[3].find(caller(2) + "plain"), std::string::npos) << lines[3];
}

// The capture is declared before the inner block, so it outlives the log guard and sees the lines
// logged after the file setup has ended.
TEST(LoggerTest, InitWithoutRotatorKeepsTheFileAndDefaultSetUpRestoresStandardError) {
  quillmon::testing::FixtureTree tree;
  testing::ScopedFdCapture stderrCapture(STDERR_FILENO);
  {
    testing::ScopedFileLog log(RotatorIn(tree), "debug");
    Infof("to the file");
    // A null rotator changes the threshold only: the next info line is dropped, and the warning
    // still reaches the same file.
    Init(nullptr, "warn");
    Infof("below the threshold");
    Warnf("still to the file");
  }
  Infof("quillmon version: {}\n", "1.0.0");
  Debugf("below info");
  Warnf("Invalid scrape uri: {}", "ftp://x y");

  EXPECT_EQ(LevelsAndMessages(testing::ReadText(tree.Path("q.log"))),
            (std::vector<std::string>{"INFO to the file", "WARNING still to the file"}));
  // After the guard is gone the threshold is info again and the layout is level and quoted msg,
  // where a line break in the message becomes a literal \n.
  EXPECT_EQ(stderrCapture.Text(),
            "level=info msg=\"quillmon version: 1.0.0\\n\"\n"
            "level=warning msg=\"Invalid scrape uri: ftp://x y\"\n");
}

// A regular file stands where the path needs a directory, so the first write fails. Swapping in a
// real directory lets the second one through, which shows that a failure does not stop later
// writes. The lost line is reported once and not written later.
TEST(LoggerTest, FailedWriteIsReportedOnStandardErrorAndLoggingGoesOn) {
  quillmon::testing::FixtureTree tree;
  tree.WriteFile("blocker", "a file where the log directory should be");
  const std::string path = tree.Path("blocker/q.log");
  testing::ScopedFdCapture stderrCapture(STDERR_FILENO);
  {
    testing::ScopedFileLog log(NewFileRotator(path, 1 << 20, kWeek), "debug");
    Infof("lost");
    tree.Remove("blocker");
    tree.MakeDir("blocker");
    Infof("kept");
  }
  EXPECT_EQ(stderrCapture.Text(),
            fmt::format("Failed to write to log, stat {}: not a directory\n", path));
  EXPECT_EQ(LevelsAndMessages(testing::ReadText(path)), (std::vector<std::string>{"INFO kept"}));
}

}  // namespace
}  // namespace quillmon::log
