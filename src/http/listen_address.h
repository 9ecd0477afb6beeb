#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quillmon::http {

// The endpoint for a listen address "host:port". The host may be an IPv4
// address, an IPv6 address in brackets, a name, or empty for every local
// address. Errors read like "listen tcp: address 1.2.3.4:x: invalid port".
Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(std::string_view address);

// "host:port", with an IPv6 host in brackets ("[::1]:9124") so that the port
// stays apart from the address. A host already in brackets is kept as it is.
std::string JoinHostPort(std::string_view host, std::int64_t port);

}  // namespace quillmon::http
