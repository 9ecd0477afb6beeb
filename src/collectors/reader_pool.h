#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace quillmon::collectors {

// Reads a scrape's devices so that a slow one does not hold up the others,
// at no cost when every device answers at once. A slow driver (a SMART or
// NVMe admin command behind a temperature file, an ACPI power meter) then
// holds one reader, not the other devices of the scrape.
//
// The scrape's own thread reads its devices in order, alone, as sequential
// reading does: fast sysfs files read from several threads at once cost
// far more CPU (kernel contention, wake-ups) and gain nothing. One reader
// watches meanwhile, asleep; only when a single device read has kept the
// scrape from claiming its next device for the stall threshold does it call
// the other readers (up to the fan-out) and read too, so the devices after
// the slow one are read while it still hangs. A scrape that ends first
// releases its watcher without waking it, and the next device list to
// watch is left to that watcher, which takes it at its next look: the
// device lists of a scrape share one watcher, woken once and then once per
// stall threshold, and no thread is started once the pool has one.
//
// The reader threads are shared by every scrape and bounded: a thread is
// started only when no reader is free and the bound allows one; one idle
// reader always stays and the others end after 20 s idle, so steady scrapes
// start no thread and a burst leaves none behind. When no
// reader is free the scrape's own thread reads every device itself: a
// scrape always makes progress.
//
// A reader stuck in a read the kernel never answers cannot be interrupted:
// it keeps its thread until the read returns, and the pool's threads reach
// only state they share ownership of, so they may outlive the pool.
class ReaderPool {
 public:
  // A fast hwmon chip of 40 files reads in about 0.3 ms; one behind a driver
  // that takes 2 ms a file needs about 20 ms.
  static constexpr std::chrono::milliseconds kStallThreshold{5};

  // `fanOut`: devices read at once by one scrape, its own thread included;
  // 1 reads them one after another on the scrape's thread. `maxThreads`:
  // reader threads shared by all scrapes; 0 means fanOut, so overlapping
  // scrapes share one fan-out's worth of readers and the service's threads
  // stay within a fixed budget (the unit's TasksMax counts on it).
  // `stallThreshold`: how long one device read may keep the scrape from its
  // next device before other readers join.
  explicit ReaderPool(std::size_t fanOut, std::size_t maxThreads = 0,
                      std::chrono::nanoseconds stallThreshold = kStallThreshold);
  ~ReaderPool();
  ReaderPool(const ReaderPool&) = delete;
  ReaderPool& operator=(const ReaderPool&) = delete;

  // Calls read(i) once for every i below count, in order on the caller's
  // thread and, once a read stalls, on reader threads too, at most FanOut()
  // at a time; and emit(i) on the caller's thread in the order of i, each as
  // soon as read(i) and every emit before it are done. Returns when every
  // emit is done. read must be safe to call for different i at the same
  // time, and must not throw.
  void ForEachInOrder(std::size_t count, const std::function<void(std::size_t)>& read,
                      const std::function<void(std::size_t)>& emit);

  // read(i) for every i below count, read as ForEachInOrder reads, and the
  // results in the order of i. The one way collectors read their devices:
  // list them, read them here, then write the results in order, so the page
  // and the failures are those of reading them one after another.
  template <typename T, typename Read>
  std::vector<T> ReadEach(std::size_t count, Read&& read) {
    std::vector<T> results(count);
    ForEachInOrder(
        count, [&](std::size_t i) { results[i] = read(i); }, [](std::size_t) {});
    return results;
  }

  std::size_t FanOut() const { return fanOut_; }
  // Reader threads alive now (idle or reading).
  std::size_t Threads() const;

  // The pool, of DefaultFanOut(), that collectors use unless given one.
  static std::shared_ptr<ReaderPool> Shared();
  // Four readers per CPU, at most 16.
  static std::size_t DefaultFanOut();

 private:
  struct State;
  struct Job;
  const std::size_t fanOut_;
  std::shared_ptr<State> state_;
};

}  // namespace quillmon::collectors
