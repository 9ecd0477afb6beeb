/*
 * Turns "host:port" text into an endpoint to bind, and joins a host and port back into such text.
 * Parsing goes from cheap to costly: split, check the port, try an address literal, and only then
 * ask the resolver, which blocks the caller.
 */
#include "http/listen_address.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include <fmt/format.h>
#include <charconv>

namespace quillmon::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

Error AddressError(std::string_view address, std::string_view reason) {
  return Error(fmt::format("listen tcp: address {}: {}", address, reason));
}

}  // namespace

Result<tcp::endpoint> ResolveListenAddress(std::string_view address) {
  // The last colon is the separator, because an IPv6 host has colons of its own: "[::1]:9124"
  // splits into "[::1]" and "9124".
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos)
    return Fail(AddressError(address, "missing port in address"));
  std::string_view host = address.substr(0, colon);
  const std::string_view portText = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    // Without brackets "::1:9124" is ambiguous, so it is refused rather than split at a guess.
    return Fail(AddressError(address, "too many colons in address"));
  }

  unsigned port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // The end check rejects trailing text: "80x" parses as 80 but stops at the "x". A number too
  // large for `unsigned` is caught by `ec`, and 65536 by the range test that protects the
  // narrowing below.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return Fail(AddressError(portText, "invalid port"));
  }
  const auto portNumber = static_cast<unsigned short>(port);

  // An empty host, as in ":9124", gives the IPv6 unspecified address.
  if (host.empty()) return tcp::endpoint(tcp::v6(), portNumber);
  boost::system::error_code parseError;
  const auto literal = asio::ip::make_address(host, parseError);
  if (!parseError) return tcp::endpoint(literal, portNumber);

  asio::io_context context;
  tcp::resolver resolver(context);
  boost::system::error_code lookupError;
  // Names are looked up for IPv4 only, and the first result is used; a name with only IPv6
  // addresses ends in the error below.
  const auto results = resolver.resolve(tcp::v4(), host, portText, lookupError);
  if (lookupError || results.empty()) {
    return Fail(Error(fmt::format("listen tcp: lookup {}: no such host", host)));
  }
  return results.begin()->endpoint();
}

std::string JoinHostPort(std::string_view host, std::int64_t port) {
  const bool bracketed = host.starts_with('[') && host.ends_with(']');
  if (host.find(':') != std::string_view::npos && !bracketed) {
    return fmt::format("[{}]:{}", host, port);
  }
  return fmt::format("{}:{}", host, port);
}

}  // namespace quillmon::http
