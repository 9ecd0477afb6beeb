#include "metrics/scrape_error_log.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmon::metrics {
namespace {

using std::chrono::seconds;

// A host scraped every few seconds with the same failure logs it once a
// minute, with the number of scrapes held back; another failure is logged
// at once.
TEST(ScrapeErrorLogTest, LogsEachErrorTextAtMostOnceAMinute) {
  std::chrono::steady_clock::time_point now{};
  ScrapeErrorLog errors([&now] { return now; });
  const std::string duplicate = "collected metric x was collected before";
  const struct {
    seconds at;
    std::string text;
  } scrapes[] = {{seconds(0), duplicate},  {seconds(15), duplicate}, {seconds(30), "other"},
                 {seconds(45), duplicate}, {seconds(59), duplicate}, {seconds(60), duplicate},
                 {seconds(75), duplicate}, {seconds(130), duplicate}};
  ::testing::internal::CaptureStderr();
  for (const auto& scrape : scrapes) {
    now = std::chrono::steady_clock::time_point(scrape.at);
    errors.Report(scrape.text);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "level=error msg=\"An error has occurred while serving metrics: " + duplicate +
                "\"\n"
                "level=error msg=\"An error has occurred while serving metrics: other\"\n"
                "level=error msg=\"An error has occurred while serving metrics: " +
                duplicate +
                "\" suppressed=3\n"
                "level=error msg=\"An error has occurred while serving metrics: " +
                duplicate + "\" suppressed=1\n");
}

}  // namespace
}  // namespace quillmon::metrics
