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
};

}  // namespace quillmon::http
