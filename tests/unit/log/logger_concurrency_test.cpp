#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "log/file_rotator.h"
#include "log/logger.h"
#include "log_test_support.h"
#include "support/fixture_tree.h"

namespace quillmon::log {
namespace {

constexpr int kThreads = 4;
constexpr int kLinesPerThread = 250;
const std::string kPadding(60, '.');

void LogWorkerLine(int worker, int line) {
  Infof("worker {} line {:03d} {}", worker, line, kPadding);
}
constexpr int kCallLine = __LINE__ - 2;  // the Infof above

// Several threads log while the file is rotated under them: every line must
// arrive whole, exactly once, in one of the kept files.
TEST(LoggerConcurrencyTest, RotationUnderConcurrentLoggingLosesAndTearsNoLine) {
  testing::ScopedTimeZone zone("UTC0");
  quillmon::testing::FixtureTree tree;

  // Lines differ in length only by the fraction of the second (0 to 10
  // characters). A limit of a quarter of the smallest total keeps every
  // line within the five kept files and still forces several rotations.
  const std::size_t fixedLength =
      fmt::format("[INFO] 2024-05-01T12:30:05Z  [{}:{}]:  worker 0 line 000 {}\n", __FILE__,
                  kCallLine, kPadding)
          .size();
  const std::size_t totalLines = kThreads * kLinesPerThread;
  const auto maxSize = static_cast<std::int64_t>(totalLines * fixedLength / 4);
  ASSERT_LT(4.0 * (fixedLength + 10) / fixedLength, 5.0);

  {
    testing::ScopedFileLog log(NewFileRotator(tree.Path("q.log"), maxSize, std::chrono::hours(1)),
                               "info");
    std::vector<std::jthread> workers;
    for (int worker = 0; worker < kThreads; ++worker) {
      workers.emplace_back([worker] {
        for (int line = 0; line < kLinesPerThread; ++line) LogWorkerLine(worker, line);
      });
    }
  }

  std::set<std::pair<int, int>> seen;
  int files = 0;
  for (int number = 0; number < FileRotator::keepFiles; ++number) {
    const std::string path = tree.Path(number == 0 ? "q.log" : fmt::format("q.log.{}", number));
    const std::string text = testing::ReadText(path);
    if (text == "<missing>") continue;
    ++files;
    ASSERT_TRUE(text.empty() || text.back() == '\n') << path << " ends inside a line";
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::size_t at = line.find("]:  worker ");
      int worker = -1;
      int index = -1;
      ASSERT_NE(at, std::string::npos) << line;
      ASSERT_EQ(std::sscanf(line.c_str() + at, "]:  worker %d line %d", &worker, &index), 2)
          << line;
      ASSERT_TRUE(line.starts_with("[INFO] ")) << line;
      ASSERT_TRUE(line.ends_with(fmt::format("  [{}:{}]:  worker {} line {:03d} {}", __FILE__,
                                             kCallLine, worker, index, kPadding)))
          << line;
      EXPECT_TRUE(seen.emplace(worker, index).second) << "duplicate " << line;
    }
  }
  EXPECT_EQ(seen.size(), totalLines);
  EXPECT_GE(files, 3) << "too few rotations to exercise them";
}

}  // namespace
}  // namespace quillmon::log
