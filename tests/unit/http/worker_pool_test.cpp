#include "http/worker_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quillmon::http {
namespace {

using ::testing::HasSubstr;

// Waits until `pool` has no task left; false when that takes unreasonably
// long (a bound against hanging, not a timing check).
bool WaitIdle(const WorkerPool& pool) {
  for (int i = 0; i < 2000 && pool.InProgress() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pool.InProgress() == 0;
}

TEST(WorkerPoolConcurrencyTest, RefusesBeyondTheCapAndHandsTheWorkBack) {
  WorkerPool pool(3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < 3; ++i) {
    WorkerPool::Task work = [&started, released] {
      ++started;
      released.wait();
    };
    ASSERT_TRUE(pool.TrySubmit(work).has_value()) << i;
  }
  EXPECT_EQ(pool.InProgress(), 3u);

  bool ranByCaller = false;
  WorkerPool::Task extra = [&ranByCaller] { ranByCaller = true; };
  const auto refused = pool.TrySubmit(extra);
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Message(), HasSubstr("3 scrapes in progress"));
  // Refused work is not run and not lost: the caller still holds it.
  ASSERT_TRUE(extra);
  extra();
  EXPECT_TRUE(ranByCaller);

  release.set_value();
  ASSERT_TRUE(WaitIdle(pool));
  EXPECT_EQ(started.load(), 3);
  std::promise<void> ran;
  WorkerPool::Task again = [&ran] { ran.set_value(); };
  ASSERT_TRUE(pool.TrySubmit(again).has_value());
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(WorkerPoolConcurrencyTest, ReusesAnIdleWorkerForTheNextTask) {
  WorkerPool pool(40);
  std::mutex mu;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 20; ++i) {
    WorkerPool::Task work = [&] {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    };
    ASSERT_TRUE(pool.TrySubmit(work).has_value());
    ASSERT_TRUE(WaitIdle(pool));
  }
  EXPECT_EQ(threads.size(), 1u);
}

TEST(WorkerPoolConcurrencyTest, AfterABurstOneWorkerTakesTheTasksAndTheOthersStayIdle) {
  WorkerPool pool(0);
  constexpr int kBurst = 4;
  std::atomic<int> arrived{0};
  std::promise<void> allArrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kBurst; ++i) {
    WorkerPool::Task work = [&, released] {
      if (++arrived == kBurst) allArrived.set_value();
      released.wait();
    };
    ASSERT_TRUE(pool.TrySubmit(work).has_value()) << i;
  }
  ASSERT_EQ(allArrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  release.set_value();
  ASSERT_TRUE(WaitIdle(pool));

  // One task at a time, as steady scraping sends them: the burst's other
  // workers must get none, or none of them would ever be idle long enough
  // to end. The worker that trims after the burst may go idle last and take
  // over once.
  std::mutex mu;
  std::vector<std::thread::id> ranOn;
  for (int i = 0; i < 20; ++i) {
    WorkerPool::Task work = [&] {
      std::lock_guard lock(mu);
      ranOn.push_back(std::this_thread::get_id());
    };
    ASSERT_TRUE(pool.TrySubmit(work).has_value());
    ASSERT_TRUE(WaitIdle(pool));
  }
  EXPECT_LE(std::set<std::thread::id>(ranOn.begin(), ranOn.end()).size(), 2u);
  EXPECT_EQ(std::set<std::thread::id>(ranOn.begin() + 10, ranOn.end()).size(), 1u);
}

TEST(WorkerPoolConcurrencyTest, UnlimitedPoolRunsEveryTaskAtOnce) {
  WorkerPool pool(0);
  constexpr int kTasks = 60;
  std::atomic<int> arrived{0};
  std::promise<void> allArrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < kTasks; ++i) {
    // Each task waits for all the others: only one worker per task lets
    // them all arrive.
    WorkerPool::Task work = [&, released] {
      if (++arrived == kTasks) allArrived.set_value();
      released.wait();
    };
    ASSERT_TRUE(pool.TrySubmit(work).has_value()) << i;
  }
  EXPECT_EQ(allArrived.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  release.set_value();
  EXPECT_TRUE(WaitIdle(pool));
}

TEST(WorkerPoolConcurrencyTest, DestructionLeavesAStuckTaskRunning) {
  std::promise<void> release;
  std::promise<void> finished;
  {
    WorkerPool pool(2);
    WorkerPool::Task stuck = [future = release.get_future(), &finished]() mutable {
      future.wait();
      finished.set_value();
    };
    ASSERT_TRUE(pool.TrySubmit(stuck).has_value());
  }
  // The pool is gone; its stuck task still ends cleanly once released.
  release.set_value();
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Its worker reaches nothing of the pool's once the task is done; give it
  // a moment to end so the leak checker sees no live thread state.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace quillmon::http
