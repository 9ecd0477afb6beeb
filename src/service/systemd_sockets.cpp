/*
 * Turns the socket activation variables into a checked list of descriptors. The environment
 * version reads the variables, passes them with the process id to the function that validates
 * them, and then removes them, so a second call reports them as not set. Validation goes from
 * presence to process id to count, and the descriptors are touched only after all three hold.
 */
#include "service/systemd_sockets.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <cstdlib>

#include "util/go_quote.h"

namespace quillmon::service {
namespace {

std::optional<long> ParseCount(std::string_view text) {
  long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "3x", "+3", an empty text and a value too large for a long
  // are all refused, as is a negative one.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

std::optional<std::string_view> Variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

Result<std::vector<int>> SystemdListenFds(std::optional<std::string_view> listenPid,
                                          std::optional<std::string_view> listenFds, pid_t self) {
  if (!listenPid || !listenFds) {
    return Fail(Error(
        "--web.systemd-socket: no sockets passed by systemd (LISTEN_PID and LISTEN_FDS are not "
        "set); start the service through its .socket unit"));
  }
  const auto pid = ParseCount(*listenPid);
  if (!pid) {
    return Fail(
        Error(fmt::format("--web.systemd-socket: invalid LISTEN_PID {}", GoQuote(*listenPid))));
  }
  if (*pid != self) {
    return Fail(Error(fmt::format(
        "--web.systemd-socket: the sockets were passed to process {}, not to this one ({})", *pid,
        self)));
  }
  const auto count = ParseCount(*listenFds);
  if (!count) {
    return Fail(
        Error(fmt::format("--web.systemd-socket: invalid LISTEN_FDS {}", GoQuote(*listenFds))));
  }
  if (*count == 0) return Fail(Error("--web.systemd-socket: systemd passed no sockets"));
  std::vector<int> fds;
  // A count of 2 checks fds 3 and 4. The first one that is not open ends the loop with an error,
  // so an inflated count is not believed.
  for (int fd = kSystemdFirstFd; fd < kSystemdFirstFd + *count; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0) {
      return Fail(Error::System(errno).Wrap(fmt::format("--web.systemd-socket: fd {}", fd)));
    }
    ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    fds.push_back(fd);
  }
  return fds;
}

Result<std::vector<int>> SystemdListenFdsFromEnvironment() {
  // The views point into the environment, so they must be used up before the variables are
  // removed; removal happens on failure too.
  auto fds = SystemdListenFds(Variable("LISTEN_PID"), Variable("LISTEN_FDS"), ::getpid());
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return fds;
}

}  // namespace quillmon::service
