/*
 * Sends three requests through one rate-limiting step and checks that two pass untouched and the
 * third is refused.
 */
#include "http/ratelimit.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmon::http {
namespace {

TEST(RatelimitStepTest, RefusesWithTooManyRequestsOnceTheBurstIsUsed) {
  // An interval of an hour is far longer than the test runs, so nothing but the burst of 2 lets
  // requests through.
  auto limiter = NewRateLimiter(std::chrono::hours(1), 2);
  ASSERT_TRUE(limiter.has_value());
  const HandlerFunc step = Ratelimit(*limiter);

  // Different paths draw on the same allowance: i = 0 and 1 use it up, so i = 2 is refused.
  const char* const paths[] = {"/metrics", "/healthz", "/favicon.ico"};
  for (int i = 0; i < 3; ++i) {
    Request request;
    request.request.path = paths[i];
    step(request);
    if (i < 2) {
      // Let through untouched, for the router to answer.
      EXPECT_FALSE(request.error.has_value()) << paths[i];
      EXPECT_TRUE(request.writer.Headers().empty());
      EXPECT_TRUE(request.writer.Body().empty());
      continue;
    }
    ASSERT_TRUE(request.error.has_value());
    EXPECT_EQ(request.error->Message(), "rate limited");
    EXPECT_EQ(request.writer.Status(), 429u);
    EXPECT_EQ(request.writer.Header("Content-Type"), "text/html");
    EXPECT_EQ(request.writer.Body(), "rate limited");
  }
}

}  // namespace
}  // namespace quillmon::http
