#pragma once

#include <chrono>
#include <cstddef>

namespace quillmon::http {

// What one server lets its clients hold. A count of 0 means no limit.
struct ServerLimits {
  // Scrapes accepted and not yet answered; beyond it a scrape is answered 503.
  std::size_t maxRequests = 40;
  // Open connections; beyond it a new connection is closed at once.
  std::size_t maxConnections = 1024;
  // From a connection's start, or the first byte of a request on a kept-alive
  // one, until the request has been read whole.
  std::chrono::milliseconds requestReadTimeout = std::chrono::seconds(30);
  // A kept-alive connection waiting for its next request; also the longest
  // an answer may take to be sent.
  std::chrono::milliseconds idleTimeout = std::chrono::minutes(5);
  // From a TLS connection's start until its handshake has finished: a
  // handshake takes a round trip or two, so this is short, apart from the
  // request read timeout.
  std::chrono::milliseconds tlsHandshakeTimeout = std::chrono::seconds(5);
  // TLS connections from one client address that have not yet sent a
  // request header (in their handshake, or waiting after it); beyond it a
  // new connection from that address is closed at once. Such connections
  // cost a handshake each, so one address must not fill maxConnections.
  std::size_t maxNewTlsPerPeer = 16;
};

}  // namespace quillmon::http
