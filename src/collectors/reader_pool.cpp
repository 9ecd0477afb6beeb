#include "collectors/reader_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmon::collectors {
namespace {

// One idle reader always stays, so steady scraping at any interval starts no
// thread; the others end after this long idle, so a burst leaves no threads
// behind while scrapes every 15 s or so that stall keep reusing theirs.
constexpr std::chrono::seconds kSurplusReaderLifetime{20};
constexpr std::size_t kReadersPerCpu = 4;
constexpr std::size_t kMostDefaultFanOut = 16;

// What the watcher of a scrape's devices is doing.
enum class Watch {
  kNone,       // no reader has taken the watch (yet)
  kWatching,   // a reader waits to see whether the scrape stalls
  kReleased,   // the scrape ended first and counted the watcher free; the
               // watcher notices at its next look and may be handed a new job
  kLeft,       // the watcher found every device claimed and left
  kRecruited,  // the scrape stalled: the watcher called readers and reads too
};

}  // namespace

// One scrape's devices. Readers claim indices in order from `next`; what a
// reader does after its last read touches only this object, which it shares.
struct ReaderPool::Job {
  Job(std::size_t count, std::size_t mostHelpers, const std::function<void(std::size_t)>& read)
      : count(count), mostHelpers(mostHelpers), read(read), done(count, 0) {}

  // Reads unclaimed devices until none is left.
  void Work() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      read(i);  // claimed and not yet marked done: the caller is still waiting
      {
        std::lock_guard lock(mu);
        done[i] = 1;
      }
      finished.notify_all();
    }
  }

  const std::size_t count;
  const std::size_t mostHelpers;  // readers besides the caller's own thread
  const std::function<void(std::size_t)>& read;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable finished;  // a helper's read is done, or a helper left
  std::vector<char> done;
  std::size_t helping = 0;  // readers that took this job and have not left it
  // Guarded by State::mu, as are the pool's counts the watcher moves in.
  Watch watch = Watch::kNone;
  // The watcher sleeps on it between looks; nothing wakes it early.
  std::condition_variable watchTick;
};

struct ReaderPool::State {
  State(std::size_t maxThreads, std::chrono::nanoseconds stallThreshold)
      : maxThreads(maxThreads), stallThreshold(stallThreshold) {}

  struct Request {
    std::shared_ptr<Job> job;
    bool watch;  // watch the job for a stall, or help read it
  };

  void RunReader(const std::shared_ptr<State>& self);
  // Queues `n` requests for `job` and starts the readers that no free one
  // covers, as far as the bound allows. Called with mu held.
  void Ask(const std::shared_ptr<State>& self, const std::shared_ptr<Job>& job, std::size_t n,
           bool watch);
  // Waits while the job moves on; true when it stalled and this reader,
  // having called the others, is to read it. Called with lock held.
  bool WatchJob(std::unique_lock<std::mutex>& lock, const std::shared_ptr<State>& self,
                const std::shared_ptr<Job>& job);
  // Wakes the `n` readers that went idle last. Called with mu held.
  void WakeLatestIdle(std::size_t n);

  const std::size_t maxThreads;
  const std::chrono::nanoseconds stallThreshold;
  std::mutex mu;
  std::condition_variable settled;  // a reader ended
  // The idle readers' wake-ups, the most recently idle last. Requests wake
  // the last ones: the readers a stall added then stay idle for their whole
  // lifetime and end while scrapes go on; woken in turn, each would get a
  // watch in time and keep its thread and its allocator cache for good.
  std::vector<std::condition_variable*> idleWakes;
  std::deque<Request> queue;        // one entry per reader asked for
  // Jobs whose scrape released their watcher while it slept: the watcher
  // looks again within a threshold, so a new watch request is left to it
  // instead of waking a reader. A watcher handed a request leaves the list.
  std::vector<std::shared_ptr<Job>> releasedWatches;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t busy = 0;  // readers inside a job, watching or reading
  bool stopping = false;
};

void ReaderPool::State::Ask(const std::shared_ptr<State>& self, const std::shared_ptr<Job>& job,
                            std::size_t n, bool watch) {
  for (std::size_t i = 0; i < n; ++i) queue.push_back({job, watch});
  if (watch && n == 1 && !releasedWatches.empty()) {
    // A released watcher takes it at its next look: no thread woken, none
    // started. The new job's stall shows at most one threshold later.
    releasedWatches.pop_back();
    return;
  }
  // Idle readers take the first requests. Released watchers are not counted
  // free: they look again only after their threshold, too late for helpers.
  const std::size_t taken = busy + (queue.size() - n) + releasedWatches.size();
  const std::size_t free = threads > taken ? threads - taken : 0;
  std::size_t start = n > free ? n - free : 0;
  start = std::min(start, maxThreads - std::min(maxThreads, threads));
  for (; start > 0; --start) {
    try {
      std::thread([self] { self->RunReader(self); }).detach();
      ++threads;
    } catch (const std::system_error&) {
      break;  // the scrape's own thread reads what no reader takes
    }
  }
  WakeLatestIdle(n);
}

void ReaderPool::State::WakeLatestIdle(std::size_t n) {
  // Taken off the list at once, so the next request wakes the next reader.
  for (; n > 0 && !idleWakes.empty(); --n) {
    idleWakes.back()->notify_one();
    idleWakes.pop_back();
  }
}

bool ReaderPool::State::WatchJob(std::unique_lock<std::mutex>& lock,
                                 const std::shared_ptr<State>& self,
                                 const std::shared_ptr<Job>& job) {
  job->watch = Watch::kWatching;
  std::size_t seen = job->next.load();
  for (;;) {
    // The scrape releases its watcher (and counts it out of `busy`) when it
    // ends first, as a fast scrape does, without waking it: the watcher
    // finds out at its next look and takes the next watch request if one
    // was left to it, so the jobs of a scrape share one watcher's wake-ups.
    if (job->watchTick.wait_for(lock, stallThreshold,
                                [&] { return job->watch == Watch::kReleased; })) {
      std::erase(releasedWatches, job);
      return false;
    }
    const std::size_t claimed = job->next.load();
    if (claimed >= job->count) {
      // Every device is being read; a reader more would find nothing.
      job->watch = Watch::kLeft;
      --busy;
      return false;
    }
    if (claimed != seen) {
      seen = claimed;  // devices answer, however slowly: reading alone costs least
      continue;
    }
    // No device was claimed for a whole threshold: the read in progress is
    // slow, and the devices after it are read by other readers meanwhile.
    job->watch = Watch::kRecruited;
    const std::size_t unclaimed = job->count - claimed;
    Ask(self, job, std::min(job->mostHelpers, unclaimed) - 1, false);
    return true;
  }
}

void ReaderPool::State::RunReader(const std::shared_ptr<State>& self) {
  std::condition_variable wake;  // a request was queued, or the pool is going
  // Off the list: woken for a request, which another reader may have taken.
  const auto woken = [&] { return std::ranges::find(idleWakes, &wake) == idleWakes.end(); };
  std::unique_lock lock(mu);
  for (;;) {
    const auto ready = [this] { return stopping || !queue.empty(); };
    ++idle;
    for (;;) {
      if (ready()) break;
      if (woken()) idleWakes.push_back(&wake);
      if (idle == 1) {
        wake.wait(lock, [&] { return ready() || woken() || idle > 1; });
        continue;
      }
      // Another reader idles too: this one ends unless work comes.
      if (wake.wait_for(lock, kSurplusReaderLifetime, [&] { return ready() || woken(); }) ||
          idle == 1) {
        continue;
      }
      break;
    }
    std::erase(idleWakes, &wake);
    --idle;
    if (stopping || queue.empty()) break;
    Request request = std::move(queue.front());
    queue.pop_front();
    ++busy;
    if (request.watch && !WatchJob(lock, self, request.job)) continue;
    const std::shared_ptr<Job> job = std::move(request.job);
    {
      std::lock_guard jobLock(job->mu);
      ++job->helping;
    }
    lock.unlock();
    job->Work();
    lock.lock();
    --busy;
    lock.unlock();
    // Counted out of `busy` first, so the scrape that waits for this is
    // not followed by one that starts a thread because this reader looked taken.
    {
      std::lock_guard jobLock(job->mu);
      --job->helping;
    }
    job->finished.notify_all();
    lock.lock();
  }
  --threads;
  settled.notify_all();
}

ReaderPool::ReaderPool(std::size_t fanOut, std::size_t maxThreads,
                       std::chrono::nanoseconds stallThreshold)
    : fanOut_(std::max<std::size_t>(fanOut, 1)),
      state_(std::make_shared<State>(maxThreads != 0 ? maxThreads : fanOut_, stallThreshold)) {}

ReaderPool::~ReaderPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->queue.clear();
  state_->WakeLatestIdle(state_->idleWakes.size());
  // Idle readers end at once; one stuck in a read is left to it.
  state_->settled.wait(lock, [this] { return state_->idle == 0; });
}

void ReaderPool::ForEachInOrder(std::size_t count, const std::function<void(std::size_t)>& read,
                                const std::function<void(std::size_t)>& emit) {
  if (fanOut_ == 1 || count < 2) {
    for (std::size_t i = 0; i < count; ++i) {
      read(i);
      emit(i);
    }
    return;
  }
  const auto job = std::make_shared<Job>(count, std::min(fanOut_, count) - 1, read);
  {
    // One reader watches; the scrape does not wait for it to start.
    std::lock_guard lock(state_->mu);
    state_->Ask(state_, job, 1, true);
  }
  for (std::size_t emitted = 0; emitted < count; ++emitted) {
    for (;;) {
      {
        std::lock_guard lock(job->mu);
        if (job->done[emitted]) break;
      }
      if (const std::size_t i = job->next.fetch_add(1); i < count) {
        read(i);
        // Only this thread waits for `done`: no one to wake.
        std::lock_guard lock(job->mu);
        job->done[i] = 1;
        continue;
      }
      // Every device is claimed; the one to emit next is still being read.
      std::unique_lock lock(job->mu);
      job->finished.wait(lock, [&] { return job->done[emitted] != 0; });
      break;
    }
    emit(emitted);
  }
  // Requests no reader took are withdrawn, a watcher still waiting is
  // released without waiting for it (and without waking it), and the
  // readers that helped are waited for (they are only leaving: every read
  // is done), so the next scrape finds them all free.
  {
    std::lock_guard lock(state_->mu);
    std::erase_if(state_->queue, [&](const State::Request& r) { return r.job == job; });
    if (job->watch == Watch::kWatching) {
      job->watch = Watch::kReleased;
      --state_->busy;
      state_->releasedWatches.push_back(job);
    }
  }
  std::unique_lock lock(job->mu);
  job->finished.wait(lock, [&] { return job->helping == 0; });
}

std::size_t ReaderPool::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

std::shared_ptr<ReaderPool> ReaderPool::Shared() {
  static const auto pool = std::make_shared<ReaderPool>(DefaultFanOut());
  return pool;
}

std::size_t ReaderPool::DefaultFanOut() {
  const std::size_t cpus = std::max(1u, std::thread::hardware_concurrency());
  return std::min(kReadersPerCpu * cpus, kMostDefaultFanOut);
}

}  // namespace quillmon::collectors
