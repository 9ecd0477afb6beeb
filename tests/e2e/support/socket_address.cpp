/*
 * Turns numeric address text into a socket address by trying IPv4 first and then IPv6, without any
 * name lookup, and probes for IPv6 loopback by binding to it. Text that is neither form, such as a
 * host name, yields nullopt.
 */
#include "support/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include "util/unique_fd.h"

namespace quillmon::testing {

std::optional<SocketAddress> ParseSocketAddress(std::string_view host, std::uint16_t port) {
  // Brackets are dropped because inet_pton does not accept them: "[::1]" becomes "::1".
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  // inet_pton needs a terminated string, which a string_view does not promise.
  const std::string text(host);
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    address.family = AF_INET;
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    address.family = AF_INET6;
    return address;
  }
  return std::nullopt;
}

bool HaveIpv6Loopback() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  // The port is left at 0, so the kernel picks one and a busy port cannot make the probe fail.
  return ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace quillmon::testing
