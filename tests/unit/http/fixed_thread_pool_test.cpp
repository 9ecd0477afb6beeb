/*
 * Tests the pool's order of tasks, its limit on threads and its destruction. Tasks are held back
 * with promises, so that the test decides when they overlap. Destroying the pool drops tasks that
 * have not started, so tests that need them all first wait for a marker task queued last.
 */
#include "http/fixed_thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace quillmon::http {
namespace {

TEST(FixedThreadPoolTest, RunsEveryTaskInOrderOnAtMostItsThreads) {
  std::mutex mu;
  std::vector<int> order;
  std::set<std::thread::id> threads;
  {
    FixedThreadPool pool(1, "test");
    for (int i = 0; i < 50; ++i) {
      ASSERT_TRUE(pool.Submit([&, i] {
        std::lock_guard lock(mu);
        order.push_back(i);
        threads.insert(std::this_thread::get_id());
      }));
    }
    std::promise<void> done;
    ASSERT_TRUE(pool.Submit([&done] { done.set_value(); }));
    done.get_future().wait();
  }
  std::vector<int> expected(50);
  for (int i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(FixedThreadPoolTest, ConcurrentTasksUseTheThreadsAndTheRestWait) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> finished{0};
  {
    FixedThreadPool pool(2, "test");
    for (int i = 0; i < 6; ++i) {
      ASSERT_TRUE(pool.Submit([&] {
        const int now = ++running;
        int seen = most.load();
        // Raises the maximum to now; a failed exchange reloads seen, so the loop ends once another
        // thread has stored as much.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        released.wait();
        --running;
        ++finished;
      }));
    }
    while (running.load() < 2) std::this_thread::yield();
    release.set_value();
    // The marker shows that all six tasks were started, not that they ended. The pool's destructor
    // waits for one still running, hence the checks after the block.
    std::promise<void> last;
    ASSERT_TRUE(pool.Submit([&last] { last.set_value(); }));
    last.get_future().wait();
  }
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(finished.load(), 6);
}

TEST(FixedThreadPoolTest, GoingAwayDropsWaitingTasksAndWaitsForTheRunningOne) {
  std::promise<void> started;
  std::promise<void> release;
  std::atomic<bool> ranLate{false};
  std::atomic<bool> firstEnded{false};
  auto pool = std::make_unique<FixedThreadPool>(1, "test");
  ASSERT_TRUE(pool->Submit([&] {
    started.set_value();
    release.get_future().wait();
    firstEnded = true;
  }));
  ASSERT_TRUE(pool->Submit([&] { ranLate = true; }));
  started.get_future().wait();
  // The release has to come from another thread, because reset() blocks this one until the running
  // task ends.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  pool.reset();
  EXPECT_TRUE(firstEnded.load());
  EXPECT_FALSE(ranLate.load());
  releaser.join();
}

}  // namespace
}  // namespace quillmon::http
