/*
 * Reads a controller's health log on a detached thread and hands the outcome to scrapes through a
 * mutex-guarded State. StartReadIfDue() launches Read(), whose outcome Finish() stores before
 * waking the callers blocked in Await(). The controller's identity travels in a circle: it is
 * copied into the thread, used or filled in by Read(), and stored again for the next read. A
 * scrape calls StartReadIfDue() before Await(), since the latter starts nothing itself.
 */
#include "collectors/nvme_controller_health.h"

#include <fmt/format.h>

#include <cerrno>
#include <condition_variable>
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
    // The error is rebuilt to name command and device, but keeps the errno so callers can still
    // tell the causes apart.
    return Fail(Error::Path(fmt::format("NVMe {} on", what), path, status.error().Errno()));
  }
  if (*status != 0) {
    return Fail(Error(
        fmt::format("NVMe {} on {}: the controller answered status {:#x}", what, path, *status),
        ErrorKind::Path, 0, path));
  }
  return Ok();
}

// Sends Identify Controller only when no identity is passed in. The identity returned replaces the
// stored one, so each return decides whether the next read must identify again.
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
  // Success with an empty optional, which Finish() tells apart from a failure; Get Log Page is not
  // sent.
  if (!identity->hasHealthLog) return {identity, std::optional<NvmeHealthLog>()};
  HealthLogData answer;
  nvme_admin_cmd command = HealthLogCommand(*identity, answer);
  if (auto passed = Pass(channel, fd->Get(), command, "Get Log Page (health information)", path);
      !passed) {
    // The identity stays valid when only the log command fails, so the next read goes straight to
    // Get Log Page.
    return {identity, Fail(passed.error())};
  }
  return {identity, std::optional<NvmeHealthLog>(ParseHealthLog(answer))};
}

}  // namespace

struct NvmeControllerHealth::State {
  State(std::string path, std::shared_ptr<NvmeAdminChannel> channel)
      : path(std::move(path)), channel(std::move(channel)) {}

  // Keeps what the read learned and wakes the scrapes that wait for it.
  void Finish(ReadOutcome outcome) {
    {
      std::lock_guard lock(mu);
      reading = false;
      identity = outcome.identity;
      // A failure leaves served.log alone, so scrapes keep getting the older values, now with up
      // false.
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
    // Notified after the lock is released, so a woken scrape does not at once block on the mutex.
    readEnded.notify_all();
  }

  // Both are const, which lets the reading thread use them without holding mu.
  const std::string path;
  const std::shared_ptr<NvmeAdminChannel> channel;

  std::mutex mu;
  std::condition_variable readEnded;
  // Guarded by mu.
  bool reading = false;
  std::optional<Clock::time_point> lastStart;
  Clock::time_point deadline;
  std::chrono::nanoseconds deadlineAfter{0};
  bool overdueReported = false;
  std::optional<NvmeControllerIdentity> identity;
  NvmeHealthReading served;
};

NvmeControllerHealth::NvmeControllerHealth(std::string devicePath,
                                           std::shared_ptr<NvmeAdminChannel> channel)
    : state_(std::make_shared<State>(std::move(devicePath), std::move(channel))) {}

void NvmeControllerHealth::StartReadIfDue(Clock::time_point now, std::chrono::nanoseconds interval,
                                          std::chrono::nanoseconds deadline) {
  std::lock_guard lock(state_->mu);
  // The interval runs from start to start: with 60 s and a read begun at 0 s that took 5 s, a call
  // at 59 s does nothing and one at 60 s starts a read. An empty lastStart makes the first call
  // start one.
  if (state_->reading || (state_->lastStart && now - *state_->lastStart < interval)) return;
  // Set before the thread is created, so a failed creation also waits out the interval before the
  // next try.
  state_->lastStart = now;
  state_->deadline = now + deadline;
  state_->deadlineAfter = deadline;
  state_->overdueReported = false;
  try {
    // The thread shares the state and the channel: a read the controller
    // never answers keeps them alive, and nothing else, until it returns.
    std::thread([state = state_, identity = state_->identity] {
      state->Finish(Read(*state->channel, state->path, identity));
    }).detach();
    // Setting this after the launch is sound because mu is still held: Finish() needs the same
    // mutex, so even a very quick read cannot clear the flag before it is set.
    state_->reading = true;
  } catch (const std::system_error& error) {
    state_->served.up = false;
    state_->served.failure =
        Error(fmt::format("no thread to read the health log of {}: {}", state_->path, error.what()),
              ErrorKind::Path, error.code().value(), state_->path);
  }
}

NvmeHealthReading NvmeControllerHealth::Await() {
  std::unique_lock lock(state_->mu);
  // The wait releases mu, so Finish() can get in. It returns at once when no read is under way or
  // the deadline has already passed.
  state_->readEnded.wait_until(lock, state_->deadline, [&] { return !state_->reading; });
  // Copied before the reset below, so the failure goes out with this reading and later callers do
  // not get it again.
  NvmeHealthReading reading = state_->served;
  state_->served.failure.reset();
  // Still reading here means the deadline passed. Only the copy is marked down; the stored state
  // is left for Finish() to settle.
  if (state_->reading) {
    reading.up = false;
    // The flag limits the timeout message to one per read: later scrapes of the same hung read get
    // up false without this error, until StartReadIfDue() begins another and clears it.
    if (!state_->overdueReported) {
      state_->overdueReported = true;
      reading.failure =
          Error(fmt::format("NVMe health log of {}: no answer within {}, still waiting",
                            state_->path, FormatDuration(state_->deadlineAfter)),
                ErrorKind::Path, ETIMEDOUT, state_->path);
    }
  }
  return reading;
}

}  // namespace quillmon::collectors
