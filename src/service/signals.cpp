/*
 * Signals reach the service as data on a descriptor: the mask blocks them, a signalfd hands them
 * to one thread, and that thread polls it together with an eventfd the destructor writes to. The
 * mask must be set before other threads start, since a thread with these signals unblocked could
 * still take them. HandleSignals moves stop signals from the set-up handler to the callback, and
 * the mutex makes each stop signal see one side or the other.
 */
#include "service/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "log/logger.h"

namespace quillmon::service {
namespace {

// One set feeds both the mask and the signalfd. A signal in the signalfd alone would still take
// its default action, and one in the mask alone would stay pending unread.
sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

void ReopenLog() {
  if (log::ReopenLogFile()) {
    log::Infof("service received signal: {}, log file reopened", SignalName(SIGHUP));
  } else {
    log::Infof("service received signal: {}", SignalName(SIGHUP));
  }
}

}  // namespace

void SetUpSignalHandling() {
  for (const int ignored : {SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM}) ::signal(ignored, SIG_IGN);
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string_view SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    case SIGHUP:
      return "hangup";
    default:
      return "unknown signal";
  }
}

// Runs on the watcher's thread while the main thread may be blocked (in an
// open of a named pipe, say) and may even hold the logger's lock: the line
// goes straight to standard error, and the process ends without unwinding
// the main thread's work.
void EndSetUp(int signal) {
  const std::string line = fmt::format("set-up stopped by signal: {}\n", SignalName(signal));
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(1);
}

SignalWatcher::SignalWatcher(SetUpStop setUpStop) : setUpStop_(std::move(setUpStop)) {
  const sigset_t set = WatchedSignals();
  signals_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  wake_.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !wake_) {
    log::Errorf("failed to watch for signals: {}", ErrnoText(errno));
    return;
  }
  thread_ = std::thread([this] { watch(); });
}

SignalWatcher::~SignalWatcher() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.Get(), &one, sizeof one);
  thread_.join();
}

void SignalWatcher::HandleSignals(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  callback_ = std::move(callback);
}

void SignalWatcher::watch() {
  pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake descriptor is checked first, so a watcher being destroyed leaves pending signals
    // unread.
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_.Get(), &info, sizeof info) != sizeof info) continue;
    const int signal = static_cast<int>(info.ssi_signo);
    if (signal == SIGHUP) {
      ReopenLog();
    } else {
      stop(signal);
    }
  }
}

void SignalWatcher::stop(int signal) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    if (!callback_) {
      // Runs with the lock held: HandleSignals cannot slip in meanwhile, and a handler that called
      // it would deadlock.
      setUpStop_(signal);
      return;
    }
    if (std::exchange(stopping_, true)) return;
    // The copy lets the callback run without the lock. It runs on the watcher's thread, so the
    // destructor waits for it to return.
    callback = callback_;
  }
  log::Infof("service received signal: {}", SignalName(signal));
  callback();
}

}  // namespace quillmon::service
