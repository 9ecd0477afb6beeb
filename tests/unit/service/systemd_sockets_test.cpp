/*
 * Covers the socket hand-over from systemd, where LISTEN_PID names the receiving process and
 * LISTEN_FDS counts descriptors starting at 3. SystemdListenFds gets both values and the own
 * process id as arguments, so the tests set no environment variables. The success case does need
 * real descriptors at 3 and 4, and it moves whatever the process had there out of the way first.
 */
#include "service/systemd_sockets.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmon::service {
namespace {

TEST(SystemdListenFdsTest, RefusesWhatSystemdDidNotPassToThisProcess) {
  // An arbitrary id: the value is compared with the pid text, so 4242 matches and 4241 is refused
  // as another process.
  const pid_t self = 4242;
  const struct {
    std::optional<std::string_view> pid;
    std::optional<std::string_view> fds;
    std::string message;
  } cases[] = {
      {std::nullopt, std::nullopt,
       "--web.systemd-socket: no sockets passed by systemd (LISTEN_PID and LISTEN_FDS are not "
       "set); start the service through its .socket unit"},
      {"4242", std::nullopt,
       "--web.systemd-socket: no sockets passed by systemd (LISTEN_PID and LISTEN_FDS are not "
       "set); start the service through its .socket unit"},
      {"4241", "1",
       "--web.systemd-socket: the sockets were passed to process 4241, not to this one (4242)"},
      {"42x", "1", "--web.systemd-socket: invalid LISTEN_PID \"42x\""},
      {"4242", "-1", "--web.systemd-socket: invalid LISTEN_FDS \"-1\""},
      {"4242", "", "--web.systemd-socket: invalid LISTEN_FDS \"\""},
      {"4242", "0", "--web.systemd-socket: systemd passed no sockets"},
  };
  for (const auto& c : cases) {
    const auto fds = SystemdListenFds(c.pid, c.fds, self);
    ASSERT_FALSE(fds.has_value()) << c.message;
    EXPECT_EQ(fds.error().Message(), c.message);
  }
}

// The descriptors from 3 on, marked close-on-exec. Fd 3 and 4 are taken over
// for the test and given back.
TEST(SystemdListenFdsTest, TakesTheDescriptorsFromThreeOn) {
  // Copies go to the lowest free descriptor from 10 up, clear of 3 and 4. The result is -1 when
  // the descriptor was not open.
  const int saved3 = ::fcntl(3, F_DUPFD_CLOEXEC, 10);
  const int saved4 = ::fcntl(4, F_DUPFD_CLOEXEC, 10);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(::dup2(pair[0], 3), 3);
  ASSERT_EQ(::dup2(pair[1], 4), 4);
  const auto fds = SystemdListenFds("77", "2", 77);
  ASSERT_TRUE(fds.has_value()) << fds.error().Message();
  EXPECT_EQ(*fds, (std::vector<int>{3, 4}));
  // Neither socketpair without SOCK_CLOEXEC nor dup2 sets the flag, so finding it here shows that
  // SystemdListenFds did.
  for (const int fd : {3, 4}) EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
  // A count beyond the open descriptors names the missing one.
  ::close(4);
  const auto missing = SystemdListenFds("77", "2", 77);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "--web.systemd-socket: fd 4: bad file descriptor");
  ::close(3);
  ::close(pair[0]);
  ::close(pair[1]);
  // A negative value means there was nothing at 3 to give back.
  if (saved3 >= 0) {
    ::dup2(saved3, 3);
    ::close(saved3);
  }
  if (saved4 >= 0) {
    ::dup2(saved4, 4);
    ::close(saved4);
  }
}

}  // namespace
}  // namespace quillmon::service
