#include "http/rate_limiter.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace quillmon::http {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(RateLimiterTest, RefusesBadOptionsSizeFirst) {
  const struct {
    nanoseconds interval;
    std::int64_t size;
    const char* message;
  } cases[] = {
      {seconds(1), 0, "limit must be greater than zero"},
      {seconds(1), -5, "limit must be greater than zero"},
      {nanoseconds(0), 0, "limit must be greater than zero"},
      {nanoseconds(0), 1, "invalid limit"},
      {-seconds(1), 100, "invalid limit"},
  };
  for (const auto& c : cases) {
    const auto limiter = NewRateLimiter(c.interval, c.size);
    ASSERT_FALSE(limiter.has_value()) << c.message;
    EXPECT_EQ(limiter.error().Message(), c.message);
  }
}

TEST(RateLimiterTest, StartsWithAFullBurstThenRefuses) {
  for (const std::int64_t size : {1, 2, 100}) {
    // An interval far longer than the test, so no refill interferes.
    const auto limiter = NewRateLimiter(hours(1), size);
    ASSERT_TRUE(limiter.has_value());
    for (std::int64_t i = 0; i < size; ++i) EXPECT_TRUE((*limiter)->Get().has_value()) << i;
    const auto refused = (*limiter)->Get();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().Message(), "rate limited");
  }
}

TEST(RateLimiterTest, RefillsOneTokenPerTick) {
  const auto limiter = NewRateLimiter(milliseconds(20), 1);
  ASSERT_TRUE(limiter.has_value());
  ASSERT_TRUE((*limiter)->Get().has_value());
  // A token comes back within a few ticks; the bound only keeps a broken
  // refill from hanging the test.
  bool refilled = false;
  for (int attempt = 0; attempt < 500 && !refilled; ++attempt) {
    refilled = (*limiter)->Get().has_value();
    if (!refilled) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(refilled);
}

TEST(RateLimiterTest, StopsItsRefillOnDestruction) {
  // Even a tick that would never come must not hold up destruction.
  const nanoseconds intervals[] = {nanoseconds(1), hours(1), nanoseconds::max()};
  for (const nanoseconds interval : intervals) {
    auto limiter = NewRateLimiter(interval, 3);
    ASSERT_TRUE(limiter.has_value());
    limiter->reset();
  }
}

// The threads of this process, as the kernel lists them.
std::size_t ThreadCount() {
  return static_cast<std::size_t>(
      std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                    std::filesystem::directory_iterator{}));
}

TEST(RateLimiterTest, IdleLimiterRunsNothingWhateverItsInterval) {
  // Even a tick of one nanosecond keeps no thread busy: tokens are added
  // only when a request takes one.
  const std::size_t before = ThreadCount();
  auto limiter = NewRateLimiter(nanoseconds(1), 2);
  ASSERT_TRUE(limiter.has_value());
  EXPECT_EQ(ThreadCount(), before);
  // Its tokens still come back: every take finds the ones due since.
  for (int i = 0; i < 100; ++i) {
    while (!(*limiter)->Get().has_value()) {
    }
  }
}

TEST(TokenBucketTest, KeepsBetweenEmptyAndFull) {
  TokenBucket bucket(2);
  EXPECT_TRUE(bucket.TryTake());
  EXPECT_TRUE(bucket.TryTake());
  EXPECT_FALSE(bucket.TryTake());
  EXPECT_FALSE(bucket.TryTake());
  bucket.Add();
  bucket.Add();
  bucket.Add();  // dropped: the bucket holds two at most
  EXPECT_TRUE(bucket.TryTake());
  EXPECT_TRUE(bucket.TryTake());
  EXPECT_FALSE(bucket.TryTake());
}

TEST(RateLimiterConcurrencyTest, ConcurrentTakersNeverShareAToken) {
  constexpr std::int64_t kSize = 1000;
  constexpr int kThreads = 8;
  constexpr int kTriesEach = 400;
  const auto limiter = NewRateLimiter(hours(1), kSize);
  ASSERT_TRUE(limiter.has_value());
  std::atomic<std::int64_t> granted{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kTriesEach; ++i) {
          if ((*limiter)->Get().has_value()) granted.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  EXPECT_EQ(granted.load(), kSize);
}

TEST(TokenBucketConcurrencyTest, ConcurrentAddsAndTakesStayWithinCapacity) {
  constexpr std::int64_t kCapacity = 5;
  TokenBucket bucket(kCapacity);
  std::atomic<bool> done{false};
  std::jthread adder([&] {
    while (!done.load()) bucket.Add();
  });
  {
    std::vector<std::jthread> takers;
    for (int t = 0; t < 4; ++t) {
      takers.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) bucket.TryTake();
      });
    }
  }
  done.store(true);
  adder.join();
  // However the threads met, the bucket ends with no more than it can hold.
  std::int64_t left = 0;
  while (bucket.TryTake()) ++left;
  EXPECT_LE(left, kCapacity);
}

TEST(RateLimitStepTest, RefusesWithTooManyRequestsOnceTheBurstIsUsed) {
  auto limiter = NewRateLimiter(std::chrono::hours(1), 2);
  ASSERT_TRUE(limiter.has_value());
  const HandlerFunc step = RateLimitStep(*limiter);

  const char* const paths[] = {"/metrics", "/healthz", "/favicon.ico"};
  for (int i = 0; i < 3; ++i) {
    Request request;
    request.path = paths[i];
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
