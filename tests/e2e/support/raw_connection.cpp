/*
 * Opens a raw TCP connection to a loopback port and passes bytes over it unchanged. The
 * constructor either connects or leaves the descriptor empty, so Connected has to be checked
 * before the other calls. Exchange builds on Send and then reads to the end of the stream, while
 * PeerCloses only looks for that end.
 */
#include "support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace quillmon::testing {

RawConnection::RawConnection(std::uint16_t port, std::chrono::milliseconds bound,
                             const std::string& source)
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  if (!fd_) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (!source.empty() &&
      (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
       ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)) {
    fd_.Reset();
    return;
  }
  // Set before connect because on Linux the send timeout bounds connect as well. A bound of 1500
  // ms becomes 1 s and 500000 µs; 0 would mean no limit.
  timeval limit{};
  limit.tv_sec = bound.count() / 1000;
  limit.tv_usec = (bound.count() % 1000) * 1000;
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd_.Get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fd_.Reset();
  }
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
    // would end the test process.
    const ssize_t sent = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool RawConnection::PeerCloses(std::chrono::milliseconds wait) {
  pollfd watched{.fd = fd_.Get(), .events = POLLIN, .revents = 0};
  const int ready = ::poll(&watched, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return false;
  char byte = 0;
  // poll also wakes for end of stream and for errors, so one byte is read to tell them apart: 0 is
  // a close, 1 is data and gives false. That byte is consumed.
  const ssize_t got = ::recv(fd_.Get(), &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

RawConnection::Outcome RawConnection::Exchange(std::string_view bytes) {
  Outcome outcome;
  // A peer that refuses early closes while we still send: a reset or a
  // broken pipe ends the sending, and what it answered is read below.
  if (!Send(bytes) && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    outcome.timedOut = true;
    return outcome;
  }
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(fd_.Get(), buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      outcome.timedOut = true;
      break;
    }
    if (got <= 0) break;  // closed, or reset
    outcome.received.append(buffer, static_cast<std::size_t>(got));
  }
  // "HTTP/1.1 400 Bad Request"
  if (outcome.received.starts_with("HTTP/1.") && outcome.received.size() >= 12) {
    unsigned status = 0;
    // The status code follows the nine characters of "HTTP/1.1 " and ends at offset 12, hence the
    // size check above.
    const char* digits = outcome.received.data() + 9;
    if (std::from_chars(digits, digits + 3, status).ec == std::errc()) outcome.status = status;
  }
  return outcome;
}

}  // namespace quillmon::testing
