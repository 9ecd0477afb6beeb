#include "collectors/reader_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quillmon::collectors {
namespace {

// An idle reader ends after this long, so a burst leaves no threads behind;
// regular scrapes (every 15 s or so) keep reusing the same ones.
constexpr std::chrono::seconds kIdleReaderLifetime{60};
constexpr std::size_t kReadersPerCpu = 4;
constexpr std::size_t kMostDefaultFanOut = 16;

}  // namespace

// One scrape's devices. Readers claim indices in order from `next`; what a
// reader does after its last read touches only this object, which it shares.
struct ReaderPool::Job {
  Job(std::size_t count, const std::function<void(std::size_t)>& read)
      : count(count), read(read), done(count, 0) {}

  // Reads unclaimed devices until none is left.
  void Work() {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) ReadOne(i);
  }

  void ReadOne(std::size_t i) {
    read(i);  // claimed and not yet marked done: the caller is still waiting
    {
      std::lock_guard lock(mu);
      done[i] = 1;
    }
    finished.notify_all();
  }

  const std::size_t count;
  const std::function<void(std::size_t)>& read;
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::condition_variable finished;
  std::vector<char> done;
  std::size_t helping = 0;  // readers that took this job and have not left it
};

struct ReaderPool::State {
  explicit State(std::size_t maxThreads) : maxThreads(maxThreads) {}

  void RunReader();

  const std::size_t maxThreads;
  std::mutex mu;
  std::condition_variable wake;            // a job was queued, or the pool is going
  std::condition_variable settled;         // a reader ended
  std::deque<std::shared_ptr<Job>> queue;  // one entry per reader asked for
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t busy = 0;  // readers inside a job
  bool stopping = false;
};

void ReaderPool::State::RunReader() {
  std::unique_lock lock(mu);
  for (;;) {
    ++idle;
    wake.wait_for(lock, kIdleReaderLifetime, [this] { return stopping || !queue.empty(); });
    --idle;
    if (stopping || queue.empty()) break;
    std::shared_ptr<Job> job = std::move(queue.front());
    queue.pop_front();
    ++busy;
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
    job.reset();
    lock.lock();
  }
  --threads;
  settled.notify_all();
}

ReaderPool::ReaderPool(std::size_t fanOut, std::size_t maxThreads)
    : fanOut_(std::max<std::size_t>(fanOut, 1)),
      state_(std::make_shared<State>(maxThreads != 0 ? maxThreads : fanOut_)) {}

ReaderPool::~ReaderPool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->queue.clear();
  state_->wake.notify_all();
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
  const auto job = std::make_shared<Job>(count, read);
  {
    State& state = *state_;
    std::lock_guard lock(state.mu);
    const std::size_t helpers = std::min(fanOut_, count) - 1;
    // Readers not inside a job and not yet handed one take the first requests.
    const std::size_t taken = state.busy + state.queue.size();
    const std::size_t free = state.threads > taken ? state.threads - taken : 0;
    for (std::size_t i = 0; i < helpers; ++i) state.queue.push_back(job);
    std::size_t start = helpers > free ? helpers - free : 0;
    start = std::min(start, state.maxThreads - std::min(state.maxThreads, state.threads));
    for (; start > 0; --start) {
      try {
        std::thread([state = state_] { state->RunReader(); }).detach();
        ++state.threads;
      } catch (const std::system_error&) {
        break;  // the scrape's own thread reads what no reader takes
      }
    }
    state.wake.notify_all();
  }
  for (std::size_t emitted = 0; emitted < count; ++emitted) {
    for (;;) {
      {
        std::unique_lock lock(job->mu);
        if (job->done[emitted]) break;
      }
      if (const std::size_t i = job->next.fetch_add(1); i < count) {
        job->ReadOne(i);
        continue;
      }
      // Every device is claimed; the one to emit next is still being read.
      std::unique_lock lock(job->mu);
      job->finished.wait(lock, [&] { return job->done[emitted] != 0; });
      break;
    }
    emit(emitted);
  }
  // Requests no reader took are withdrawn, and the readers that did take
  // one are waited for (they are only leaving: every read is done), so the
  // next scrape finds them free.
  {
    std::lock_guard lock(state_->mu);
    std::erase(state_->queue, job);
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
