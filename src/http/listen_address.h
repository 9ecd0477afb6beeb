#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string_view>

#include "util/error.h"

namespace quillmon::http {

// The endpoint for a listen address "host:port". The host may be an IPv4
// address, an IPv6 address in brackets, a name, or empty for every local
// address. Errors read like "listen tcp: address 1.2.3.4:x: invalid port".
Result<boost::asio::ip::tcp::endpoint> ResolveListenAddress(std::string_view address);

}  // namespace quillmon::http
