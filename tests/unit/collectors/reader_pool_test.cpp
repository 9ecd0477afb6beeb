#include "collectors/reader_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace quillmon::collectors {
namespace {

using namespace std::chrono_literals;

// A latch the test opens; reads wait on it (bounded, so a fault fails the
// test instead of hanging it).
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits until pred holds, at most 10 s.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 10000 && !pred(); ++i) std::this_thread::sleep_for(1ms);
  return pred();
}

TEST(ReaderPoolTest, EmitsEveryDeviceOnceInOrderAfterItsRead) {
  for (const std::size_t fanOut : {1, 2, 4, 16}) {
    ReaderPool pool(fanOut);
    for (const std::size_t count : {0, 1, 2, 7, 100}) {
      std::vector<std::atomic<int>> reads(count);
      std::vector<std::size_t> emitted;
      bool emitBeforeRead = false;
      const auto callerThread = std::this_thread::get_id();
      bool emitOffCaller = false;
      pool.ForEachInOrder(
          count,
          [&](std::size_t i) {
            // Later devices answer sooner, so completion order is not index order.
            if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(count - i));
            reads[i].fetch_add(1);
          },
          [&](std::size_t i) {
            emitted.push_back(i);
            emitBeforeRead |= reads[i].load() != 1;
            emitOffCaller |= std::this_thread::get_id() != callerThread;
          });
      SCOPED_TRACE(::testing::Message() << "fan-out " << fanOut << ", " << count << " devices");
      ASSERT_EQ(emitted.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(emitted[i], i);
        EXPECT_EQ(reads[i].load(), 1) << "device " << i;
      }
      EXPECT_FALSE(emitBeforeRead);
      EXPECT_FALSE(emitOffCaller);
    }
  }
}

TEST(ReaderPoolTest, ReadsUpToTheFanOutAtOnceAndNoMore) {
  for (const std::size_t fanOut : {2, 3, 5}) {
    ReaderPool pool(fanOut);
    std::mutex mu;
    std::condition_variable cv;
    std::size_t inRead = 0, most = 0;
    pool.ForEachInOrder(
        4 * fanOut,
        [&](std::size_t) {
          std::unique_lock lock(mu);
          most = std::max(most, ++inRead);
          cv.notify_all();
          // Each read waits until fanOut reads overlap: reached only when the
          // pool really reads in parallel (bounded, so a fault fails, not hangs).
          cv.wait_for(lock, 2s, [&] { return most >= fanOut; });
          --inRead;
        },
        [](std::size_t) {});
    EXPECT_EQ(most, fanOut) << "fan-out " << fanOut;
  }
}

TEST(ReaderPoolTest, FanOutOfOneReadsOnTheCallersThreadInOrder) {
  ReaderPool pool(1);
  std::vector<std::string> calls;
  const auto caller = std::this_thread::get_id();
  pool.ForEachInOrder(
      3,
      [&](std::size_t i) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        calls.push_back("read " + std::to_string(i));
      },
      [&](std::size_t i) { calls.push_back("emit " + std::to_string(i)); });
  EXPECT_EQ(calls,
            (std::vector<std::string>{"read 0", "emit 0", "read 1", "emit 1", "read 2", "emit 2"}));
  EXPECT_EQ(pool.Threads(), 0u);
}

TEST(ReaderPoolTest, AStuckDeviceHoldsOneReaderWhileTheOthersAreRead) {
  ReaderPool pool(4);
  Gate stuck;
  std::atomic<int> othersRead{0};
  std::atomic<bool> stuckWasReleased{false};
  std::vector<std::size_t> emitted;
  std::thread release([&] {
    // Every other device is read while device 0 still hangs.
    const bool othersDone = Eventually([&] { return othersRead.load() == 11; });
    EXPECT_TRUE(othersDone);
    stuckWasReleased = true;
    stuck.Open();
  });
  pool.ForEachInOrder(
      12,
      [&](std::size_t i) {
        if (i == 0) {
          EXPECT_TRUE(stuck.Wait());
        } else {
          othersRead.fetch_add(1);
        }
      },
      [&](std::size_t i) {
        // The scrape still waits for the stuck device before emitting it.
        EXPECT_TRUE(stuckWasReleased.load());
        emitted.push_back(i);
      });
  release.join();
  EXPECT_EQ(emitted.size(), 12u);
  EXPECT_EQ(emitted.front(), 0u);
}

TEST(ReaderPoolTest, ReusesItsReadersAcrossScrapes) {
  ReaderPool pool(4);
  std::size_t most = 0;
  for (int scrape = 0; scrape < 50; ++scrape) {
    pool.ForEachInOrder(
        16, [](std::size_t) { std::this_thread::sleep_for(50us); }, [](std::size_t) {});
    most = std::max(most, pool.Threads());
  }
  // The scrape's own thread is the fourth reader; consecutive scrapes start
  // no new ones while the first three are still there.
  EXPECT_GE(most, 1u);
  EXPECT_LE(most, 3u);
}

// Readers taken by stuck devices: a later scrape is still read in full, by
// its own thread when no reader is left, and no more threads than the bound
// are started.
TEST(ReaderPoolConcurrencyTest, AScrapeProgressesWhenEveryReaderIsStuck) {
  ReaderPool pool(3, 2);
  Gate stuck;
  std::atomic<int> stuckReads{0};
  std::thread first([&] {
    pool.ForEachInOrder(
        3,
        [&](std::size_t i) {
          if (i == 0) return;
          stuckReads.fetch_add(1);
          EXPECT_TRUE(stuck.Wait());
        },
        [](std::size_t) {});
  });
  ASSERT_TRUE(Eventually([&] { return stuckReads.load() == 2; }));
  std::vector<std::size_t> emitted;
  pool.ForEachInOrder(
      20, [](std::size_t) {}, [&](std::size_t i) { emitted.push_back(i); });
  EXPECT_EQ(emitted.size(), 20u);
  EXPECT_LE(pool.Threads(), 2u);
  stuck.Open();
  first.join();
}

TEST(ReaderPoolConcurrencyTest, OverlappingScrapesEachGetTheirOwnDevicesInOrder) {
  ReaderPool pool(4, 6);
  constexpr int kScrapes = 8;
  constexpr std::size_t kDevices = 40;
  std::vector<std::vector<std::size_t>> results(kScrapes);
  std::vector<std::thread> scrapes;
  for (int s = 0; s < kScrapes; ++s) {
    scrapes.emplace_back([&, s] {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> values(kDevices);
        std::vector<std::size_t> emitted;
        pool.ForEachInOrder(
            kDevices, [&](std::size_t i) { values[i] = i * 1000 + s; },
            [&](std::size_t i) { emitted.push_back(values[i]); });
        results[s] = std::move(emitted);
      }
    });
  }
  for (auto& t : scrapes) t.join();
  for (int s = 0; s < kScrapes; ++s) {
    ASSERT_EQ(results[s].size(), kDevices);
    for (std::size_t i = 0; i < kDevices; ++i) EXPECT_EQ(results[s][i], i * 1000 + s);
  }
  EXPECT_LE(pool.Threads(), 6u);
}

// Without an explicit bound, overlapping scrapes share one fan-out's worth of
// reader threads: the service's thread budget does not grow with the number
// of scrapes in flight.
TEST(ReaderPoolConcurrencyTest, OverlappingScrapesShareOneFanOutOfReaders) {
  constexpr std::size_t kFanOut = 3;
  ReaderPool pool(kFanOut);
  std::atomic<std::size_t> most{0};
  std::vector<std::thread> scrapes;
  for (int s = 0; s < 8; ++s) {
    scrapes.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        pool.ForEachInOrder(
            16,
            [&](std::size_t) {
              std::this_thread::sleep_for(100us);
              std::size_t now = pool.Threads();
              for (std::size_t seen = most.load();
                   now > seen && !most.compare_exchange_weak(seen, now);) {
              }
            },
            [](std::size_t) {});
      }
    });
  }
  for (auto& t : scrapes) t.join();
  EXPECT_GE(most.load(), 1u);
  EXPECT_LE(most.load(), kFanOut);
}

}  // namespace
}  // namespace quillmon::collectors
