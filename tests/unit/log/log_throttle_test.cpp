/*
 * Drives LogThrottle with a clock the tests move by hand, so that intervals pass without waiting.
 * Admit returns how many lines were held back since the text last passed, or nullopt to hold this
 * one back too. Write and WriteKind are checked through captured standard error; their tests set
 * up no log of their own and so need the process logger in its default state.
 */
#include "log/log_throttle.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "log_test_support.h"

namespace quillmon::log {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The steps share one throttle, so their order matters. "a" passes at 0, is held back at 0, 500
// and 999, and passes at 1000 with a count of 3; counting then starts again, which gives 1 at
// 2000. The interval runs from the last line let through, and its exact end already admits the
// next.
TEST(LogThrottleTest, LetsEachTextThroughOncePerIntervalAndCountsTheRest) {
  const struct {
    milliseconds at;
    const char* text;
    std::optional<std::uint64_t> admitted;  // nullopt: held back
  } steps[] = {
      {milliseconds(0), "a", 0},
      {milliseconds(0), "a", std::nullopt},
      {milliseconds(500), "a", std::nullopt},
      {milliseconds(500), "b", 0},
      {milliseconds(999), "a", std::nullopt},
      {milliseconds(1000), "a", 3},
      {milliseconds(1000), "a", std::nullopt},
      {milliseconds(1499), "b", std::nullopt},
      {milliseconds(1500), "b", 1},
      {milliseconds(2000), "a", 1},
      {milliseconds(9000), "a", 0},
  };
  // The clock function refers to this variable, so it must outlive the throttle.
  steady_clock::time_point now{};
  LogThrottle throttle(std::chrono::seconds(1), [&now] { return now; });
  for (const auto& step : steps) {
    now = steady_clock::time_point(step.at);
    EXPECT_EQ(throttle.Admit(step.text), step.admitted)
        << step.text << " at " << step.at.count() << " ms";
  }
}

TEST(LogThrottleTest, ForgetsTheLongestQuietTextWhenFull) {
  steady_clock::time_point now{};
  LogThrottle throttle(std::chrono::hours(1), [&now] { return now; });
  // The texts are a millisecond apart, which makes "0" the longest quiet. As long as these steps
  // stay within the hour, a text can count as new again only by being forgotten.
  for (std::size_t i = 0; i < LogThrottle::kMaxTexts; ++i) {
    now += milliseconds(1);
    ASSERT_EQ(throttle.Admit(std::to_string(i)), 0u);
  }
  now += milliseconds(1);
  EXPECT_EQ(throttle.Admit("one more"), 0u);
  // "0" was dropped to make room, so it counts as new; "1" is still held.
  EXPECT_EQ(throttle.Admit("0"), 0u);
  // Taking "0" back needs a place too, which costs "1" its own, so "2" is the oldest text left to
  // check.
  EXPECT_EQ(throttle.Admit("2"), std::nullopt);
}

TEST(LogThrottleTest, WriteKeepsTheMessageAndAddsTheHeldBackCount) {
  steady_clock::time_point now{};
  LogThrottle throttle(std::chrono::seconds(1), [&now] { return now; });
  testing::ScopedFdCapture stderrCapture(2);
  // The first line passes and the other four are held back, hence suppressed=4 on the next one.
  for (int i = 0; i < 5; ++i) {
    throttle.Write(Level::Error, {{"path", std::string("/healthz")}}, "Failed to write");
  }
  now += std::chrono::seconds(1);
  throttle.Write(Level::Error, {{"path", std::string("/healthz")}}, "Failed to write");
  throttle.Write(Level::Debug, {}, "below the threshold");
  EXPECT_EQ(stderrCapture.Text(),
            "level=error msg=\"Failed to write\" path=/healthz\n"
            "level=error msg=\"Failed to write\" path=/healthz suppressed=4\n");
}

TEST(LogThrottleTest, WriteKindCountsLinesOfOneKindWhateverTheirDetails) {
  steady_clock::time_point now{};
  LogThrottle throttle(std::chrono::seconds(1), [&now] { return now; });
  testing::ScopedFdCapture stderrCapture(2);
  // Texts and peers differ, but the shared kind lets only the first through; the three others are
  // known later just by their count. "refused" has an interval of its own.
  for (int i = 0; i < 4; ++i) {
    throttle.WriteKind(Level::Warning, "handshake", {{"peer", "10.0.0." + std::to_string(i)}},
                       "TLS handshake failed: reason " + std::to_string(i));
  }
  throttle.WriteKind(Level::Warning, "refused", {}, "Connection refused");
  now += std::chrono::seconds(1);
  throttle.WriteKind(Level::Warning, "handshake", {{"peer", std::string("10.0.0.9")}},
                     "TLS handshake failed: reason 9");
  EXPECT_EQ(stderrCapture.Text(),
            "level=warning msg=\"TLS handshake failed: reason 0\" peer=10.0.0.0\n"
            "level=warning msg=\"Connection refused\"\n"
            "level=warning msg=\"TLS handshake failed: reason 9\" peer=10.0.0.9 suppressed=3\n");
}

}  // namespace
}  // namespace quillmon::log
