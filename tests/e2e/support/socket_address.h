#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmon::testing {

// An IPv4 or IPv6 literal ("127.0.0.1", "::1", "[::1]") with a port, ready
// for connect.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family = AF_UNSPEC;

  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

std::optional<SocketAddress> ParseSocketAddress(std::string_view host, std::uint16_t port);

// Whether this host has the IPv6 loopback address (containers often lack it).
bool HaveIpv6Loopback();

}  // namespace quillmon::testing
