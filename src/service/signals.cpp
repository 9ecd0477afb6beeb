#include "service/signals.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdint>

#include "log/logger.h"

namespace quillmon::service {
namespace {

sigset_t TerminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void BlockTerminationSignals() {
  const sigset_t set = TerminationSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

std::string_view SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "interrupt";
    case SIGTERM:
      return "terminated";
    default:
      return "unknown signal";
  }
}

SignalWatcher::~SignalWatcher() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = ::write(wake_.Get(), &one, sizeof one);
  thread_.join();
}

void SignalWatcher::HandleSignals(std::function<void()> callback) {
  const sigset_t set = TerminationSignals();
  signals_.Reset(::signalfd(-1, &set, SFD_CLOEXEC));
  wake_.Reset(::eventfd(0, EFD_CLOEXEC));
  if (!signals_ || !wake_) {
    log::Errorf("failed to watch for termination signals: {}", ErrnoText(errno));
    return;
  }
  thread_ = std::thread([this, callback = std::move(callback)]() mutable { watch(callback); });
}

void SignalWatcher::watch(std::function<void()> callback) {
  pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    signalfd_siginfo info{};
    if (::read(signals_.Get(), &info, sizeof info) != sizeof info) continue;
    log::Infof("service received signal: {}", SignalName(static_cast<int>(info.ssi_signo)));
    callback();
    return;
  }
}

}  // namespace quillmon::service
