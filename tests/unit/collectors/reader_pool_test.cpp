#include "collectors/reader_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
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

// The device lists of a scrape come one after another; each one that ends
// while its watcher sleeps releases the watcher without waking it and
// leaves the next list to it. A device that hangs in a later list is still
// caught by that watcher.
TEST(ReaderPoolTest, AStuckDeviceAfterFastListsIsCaughtByTheHandedOnWatcher) {
  for (const int fastLists : {1, 5}) {
    SCOPED_TRACE(::testing::Message() << fastLists << " fast lists first");
    ReaderPool pool(4, 0, 20ms);
    // Each list lasts long enough for its watcher to begin watching, and
    // every device answers well within the threshold.
    for (int list = 0; list < fastLists; ++list) {
      pool.ForEachInOrder(
          8, [](std::size_t) { std::this_thread::sleep_for(1ms); }, [](std::size_t) {});
    }
    Gate stuck;
    std::atomic<int> othersRead{0};
    std::thread release([&] {
      EXPECT_TRUE(Eventually([&] { return othersRead.load() == 7; }));
      stuck.Open();
    });
    std::vector<std::size_t> emitted;
    pool.ForEachInOrder(
        8,
        [&](std::size_t i) {
          if (i == 0) {
            EXPECT_TRUE(stuck.Wait());
          } else {
            othersRead.fetch_add(1);
          }
        },
        [&](std::size_t i) { emitted.push_back(i); });
    release.join();
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_LE(pool.Threads(), 4u);
  }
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

// A scrape whose devices all answer at once is read by its own thread
// alone, and from the second scrape on starts no thread: the watcher it
// hands its devices to is released when the scrape ends, free for the next.
TEST(ReaderPoolTest, AFastScrapeIsReadOnTheCallersThreadAlone) {
  for (const std::size_t fanOut : {2, 4, 16}) {
    SCOPED_TRACE(::testing::Message() << "fan-out " << fanOut);
    // A threshold no trivial read comes near, even on a loaded machine.
    ReaderPool pool(fanOut, 0, 2s);
    const auto caller = std::this_thread::get_id();
    std::size_t threadsAfterFirst = 0;
    for (int scrape = 0; scrape < 40; ++scrape) {
      std::vector<std::thread::id> readBy(40);
      std::vector<std::size_t> emitted;
      pool.ForEachInOrder(
          readBy.size(), [&](std::size_t i) { readBy[i] = std::this_thread::get_id(); },
          [&](std::size_t i) { emitted.push_back(i); });
      ASSERT_EQ(emitted.size(), readBy.size());
      for (std::size_t i = 0; i < readBy.size(); ++i) {
        EXPECT_EQ(emitted[i], i);
        EXPECT_EQ(readBy[i], caller) << "scrape " << scrape << ", device " << i;
      }
      if (scrape == 0) threadsAfterFirst = pool.Threads();
      EXPECT_EQ(pool.Threads(), threadsAfterFirst) << "scrape " << scrape;
    }
    EXPECT_LE(threadsAfterFirst, 1u);
  }
}

// Devices that block (a driver that does not answer) until the test opens
// them: each holds the one reader that reads it, and every other device is
// read meanwhile by the other readers. Those before the first blocked one
// were read by the scrape's own thread, which then blocked in it.
TEST(ReaderPoolTest, BlockedDevicesHoldOneReaderEachWhileTheRestAreRead) {
  struct Case {
    std::size_t fanOut;
    std::vector<std::size_t> blocked;
  };
  constexpr std::size_t kDevices = 12;
  for (const Case& c : {Case{4, {0}}, Case{4, {2}}, Case{4, {2, 7}}, Case{3, {5, 6}}, Case{2, {10}},
                        Case{4, {1, 4, 9}}}) {
    SCOPED_TRACE(::testing::Message() << "fan-out " << c.fanOut << ", first blocked device "
                                      << c.blocked.front() << " of " << c.blocked.size());
    // Above any time a loaded machine keeps the scrape's thread off its CPU,
    // so the readers join because of the blocked device, not before it.
    ReaderPool pool(c.fanOut, 0, 200ms);
    const auto isBlocked = [&](std::size_t i) { return std::ranges::count(c.blocked, i) != 0; };
    Gate gate;
    std::atomic<std::size_t> othersRead{0};
    std::atomic<bool> opened{false};
    std::vector<std::thread::id> readBy(kDevices);
    std::vector<std::size_t> emitted;
    std::thread opener([&] {
      EXPECT_TRUE(Eventually([&] { return othersRead.load() == kDevices - c.blocked.size(); }));
      opened = true;
      gate.Open();
    });
    pool.ForEachInOrder(
        kDevices,
        [&](std::size_t i) {
          readBy[i] = std::this_thread::get_id();
          if (isBlocked(i)) {
            EXPECT_TRUE(gate.Wait());
          } else {
            othersRead.fetch_add(1);
          }
        },
        [&](std::size_t i) {
          // Nothing from the first blocked device on is emitted before it answers.
          if (i >= c.blocked.front()) {
            EXPECT_TRUE(opened.load()) << "device " << i;
          }
          emitted.push_back(i);
        });
    opener.join();
    ASSERT_EQ(emitted.size(), kDevices);
    for (std::size_t i = 0; i < kDevices; ++i) EXPECT_EQ(emitted[i], i);
    const auto caller = std::this_thread::get_id();
    for (std::size_t i = 0; i <= c.blocked.front(); ++i) {
      EXPECT_EQ(readBy[i], caller) << "device " << i;
    }
    std::set<std::thread::id> readers(readBy.begin(), readBy.end());
    EXPECT_GE(readers.size(), std::min(c.fanOut, c.blocked.size() + 1));
    EXPECT_LE(readers.size(), c.fanOut);
    EXPECT_LE(pool.Threads(), c.fanOut);
  }
}

// Scrapes that stall and scrapes that do not, overlapping from several
// threads over a small shared set of readers: watchers are released or
// recruit, and every scrape still reads each device once and emits its
// own results in order.
TEST(ReaderPoolConcurrencyTest, StallingAndFastScrapesOverlap) {
  ReaderPool pool(4, 5, 1ms);
  constexpr int kScrapes = 6;
  constexpr std::size_t kDevices = 24;
  std::vector<std::thread> scrapes;
  std::atomic<int> faults{0};
  for (int s = 0; s < kScrapes; ++s) {
    scrapes.emplace_back([&, s] {
      for (int round = 0; round < 12; ++round) {
        // Every other scrape has one slow device, at a place that moves.
        const std::size_t slow = (s % 2 == 0) ? (round * 7 + s) % kDevices : kDevices;
        std::vector<std::atomic<int>> reads(kDevices);
        std::vector<std::size_t> values(kDevices);
        std::vector<std::size_t> emitted;
        pool.ForEachInOrder(
            kDevices,
            [&](std::size_t i) {
              if (i == slow) std::this_thread::sleep_for(15ms);
              values[i] = i * 1000 + s;
              reads[i].fetch_add(1);
            },
            [&](std::size_t i) { emitted.push_back(values[i]); });
        bool ok = emitted.size() == kDevices;
        for (std::size_t i = 0; ok && i < kDevices; ++i) {
          ok = emitted[i] == i * 1000 + s && reads[i].load() == 1;
        }
        if (!ok) faults.fetch_add(1);
      }
    });
  }
  for (auto& t : scrapes) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_LE(pool.Threads(), 5u);
}

// A pool destroyed right after its scrapes, its watcher released but
// perhaps not yet awake: the reader ends on state it shares (ASan and TSan
// check this).
TEST(ReaderPoolConcurrencyTest, APoolMayGoRightAfterItsScrape) {
  for (int i = 0; i < 50; ++i) {
    ReaderPool pool(4);
    std::size_t emitted = 0;
    pool.ForEachInOrder(
        8, [](std::size_t) {}, [&](std::size_t) { ++emitted; });
    EXPECT_EQ(emitted, 8u);
  }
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
