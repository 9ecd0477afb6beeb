#include "collectors/nvme_health_reads.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "util/duration.h"

namespace quillmon::collectors {
namespace {

// What one read learned.
struct ReadOutcome {
  // What Identify Controller said, kept for the next read; none when the
  // device could not be opened, so that a controller that comes back is
  // identified again.
  std::optional<NvmeControllerIdentity> identity;
  // The health log; nullopt for a controller without one.
  Result<std::optional<NvmeHealthLog>> log;
};

// Passes one command; a failure names the command and the device.
Result<void> Pass(NvmeAdminChannel& channel, int fd, nvme_admin_cmd& command, std::string_view what,
                  const std::string& path) {
  auto status = channel.AdminCommand(fd, command);
  if (!status) {
    return Fail(Error::Path(fmt::format("NVMe {} on", what), path, status.error().Errno()));
  }
  if (*status != 0) {
    return Fail(Error(
        fmt::format("NVMe {} on {}: the controller answered status {:#x}", what, path, *status),
        ErrorKind::Path, 0, path));
  }
  return Ok();
}

ReadOutcome Read(NvmeAdminChannel& channel, const std::string& path,
                 std::optional<NvmeControllerIdentity> identity) {
  auto fd = channel.Open(path);
  if (!fd) return {std::nullopt, Fail(fd.error())};
  if (!identity) {
    IdentifyControllerData answer;
    nvme_admin_cmd command = IdentifyControllerCommand(answer);
    if (auto passed = Pass(channel, fd->Get(), command, "Identify Controller", path); !passed) {
      return {std::nullopt, Fail(passed.error())};
    }
    identity = ParseIdentifyController(answer);
  }
  if (!identity->hasHealthLog) return {identity, std::optional<NvmeHealthLog>()};
  HealthLogData answer;
  nvme_admin_cmd command = HealthLogCommand(*identity, answer);
  if (auto passed = Pass(channel, fd->Get(), command, "Get Log Page (health information)", path);
      !passed) {
    return {identity, Fail(passed.error())};
  }
  return {identity, std::optional<NvmeHealthLog>(ParseHealthLog(answer))};
}

}  // namespace

struct NvmeHealthReads::Controller {
  explicit Controller(std::string path) : path(std::move(path)) {}

  // Keeps what the read learned.
  void Finish(ReadOutcome outcome) {
    reading = false;
    identity = outcome.identity;
    if (!outcome.log) {
      served.up = false;
      served.failure = std::move(outcome.log.error());
    } else if (*outcome.log) {
      served.log = **outcome.log;
      served.up = true;
      served.noHealthLog = false;
      served.failure.reset();
    } else {
      served.noHealthLog = true;
      served.failure.reset();
    }
  }

  // The reading to serve now, the overdue read reported once.
  NvmeHealthReading Take() {
    NvmeHealthReading taken = served;
    served.failure.reset();
    if (reading) {
      taken.up = false;
      if (!overdueReported) {
        overdueReported = true;
        taken.failure =
            Error(fmt::format("NVMe health log of {}: no answer within {}, still waiting", path,
                              FormatDuration(deadlineAfter)),
                  ErrorKind::Path, ETIMEDOUT, path);
      }
    }
    return taken;
  }

  const std::string path;
  // Guarded by State::mu.
  bool reading = false;
  std::optional<Clock::time_point> lastStart;
  Clock::time_point deadline;
  std::chrono::nanoseconds deadlineAfter{0};
  bool overdueReported = false;
  std::optional<NvmeControllerIdentity> identity;
  NvmeHealthReading served;
};

struct NvmeHealthReads::State {
  explicit State(std::shared_ptr<NvmeAdminChannel> channel) : channel(std::move(channel)) {}

  void RunReader();
  // Starts one reader thread; the errno when none can be started, else 0.
  // Called with mu held.
  int StartReader(const std::shared_ptr<State>& self);

  const std::shared_ptr<NvmeAdminChannel> channel;
  std::mutex mu;
  std::condition_variable wake;       // a batch was queued, or the reads are going
  std::condition_variable readsDone;  // the queue ran empty
  std::condition_variable settled;    // a reader ended
  // Guarded by mu.
  std::deque<std::shared_ptr<Controller>> queue;
  std::size_t taken = 0;  // reads taken from the queue so far
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
};

int NvmeHealthReads::State::StartReader(const std::shared_ptr<State>& self) {
  try {
    std::thread([self] { self->RunReader(); }).detach();
  } catch (const std::system_error& error) {
    return error.code().value();
  }
  ++threads;
  return 0;
}

void NvmeHealthReads::State::RunReader() {
  std::unique_lock lock(mu);
  for (;;) {
    ++idle;
    wake.wait(lock, [this] { return stopping || !queue.empty(); });
    --idle;
    if (stopping) break;
    while (!queue.empty()) {
      const std::shared_ptr<Controller> controller = std::move(queue.front());
      queue.pop_front();
      ++taken;
      const std::optional<NvmeControllerIdentity> identity = controller->identity;
      lock.unlock();
      // The reader shares the state and the channel: a read the controller
      // never answers keeps them alive, and nothing else, until it returns.
      ReadOutcome outcome = Read(*channel, controller->path, identity);
      lock.lock();
      controller->Finish(std::move(outcome));
      if (stopping) break;
    }
    // One wake-up for the scrapes, however long the batch.
    readsDone.notify_all();
    // A reader that was called in beside a hung one is not kept twice.
    if (stopping || idle > 0) break;
  }
  --threads;
  settled.notify_all();
}

NvmeHealthReads::NvmeHealthReads(std::shared_ptr<NvmeAdminChannel> channel)
    : state_(std::make_shared<State>(std::move(channel))) {}

NvmeHealthReads::~NvmeHealthReads() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->queue.clear();
  state_->wake.notify_all();
  // Idle readers end at once; one inside a read is left to it.
  state_->settled.wait(lock, [this] { return state_->idle == 0; });
}

std::shared_ptr<NvmeHealthReads::Controller> NvmeHealthReads::NewController(
    std::string devicePath) {
  return std::make_shared<Controller>(std::move(devicePath));
}

std::vector<NvmeHealthReading> NvmeHealthReads::Serve(
    const std::vector<std::shared_ptr<Controller>>& controllers, Clock::time_point now,
    std::chrono::nanoseconds interval, std::chrono::nanoseconds deadline) {
  State& state = *state_;
  std::unique_lock lock(state.mu);
  std::size_t queued = 0;
  for (const auto& controller : controllers) {
    Controller& c = *controller;
    if (c.reading || (c.lastStart && now - *c.lastStart < interval)) continue;
    c.lastStart = now;
    c.deadline = now + deadline;
    c.deadlineAfter = deadline;
    c.overdueReported = false;
    c.reading = true;
    state.queue.push_back(controller);
    ++queued;
  }
  if (queued > 0) {
    if (state.idle > 0) {
      state.wake.notify_one();
    } else if (state.threads == 0) {
      if (const int errnum = state.StartReader(state_); errnum != 0) {
        // Nothing will read them: each says why, once.
        for (const auto& controller : state.queue) {
          controller->reading = false;
          controller->served.up = false;
          controller->served.failure =
              Error(fmt::format("no thread to read the health log of {}: {}", controller->path,
                                std::strerror(errnum)),
                    ErrorKind::Path, errnum, controller->path);
        }
        state.queue.clear();
      }
    }
  }

  // A reader stuck in a read that has not moved for this long leaves the
  // reads queued behind it to another one.
  const auto stall = std::max<std::chrono::nanoseconds>(deadline / 4, std::chrono::milliseconds(1));
  std::size_t seen = state.taken;
  for (;;) {
    std::optional<Clock::time_point> until;
    for (const auto& controller : controllers) {
      if (controller->reading && Clock::now() < controller->deadline) {
        until = until ? std::max(*until, controller->deadline) : controller->deadline;
      }
    }
    if (!until) break;
    const auto look = std::min(*until, Clock::now() + stall);
    if (state.readsDone.wait_until(lock, look) == std::cv_status::no_timeout) continue;
    if (!state.queue.empty() && state.idle == 0 && state.taken == seen) {
      // Without one more, the scrape serves what it has at the deadline.
      (void)state.StartReader(state_);
    }
    seen = state.taken;
  }
  std::vector<NvmeHealthReading> readings;
  readings.reserve(controllers.size());
  for (const auto& controller : controllers) readings.push_back(controller->Take());
  return readings;
}

std::size_t NvmeHealthReads::Threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace quillmon::collectors
