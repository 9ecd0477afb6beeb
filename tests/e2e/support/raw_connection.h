#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/unique_fd.h"

namespace quillmon::testing {

// A TCP connection to a loopback port for bytes that no HTTP client would
// send. Reads and writes give up after the bound.
class RawConnection {
 public:
  // From `source`, when given, a local IPv4 address (one of 127.0.0.0/8
  // for a client that is not 127.0.0.1).
  RawConnection(std::uint16_t port, std::chrono::milliseconds bound,
                const std::string& source = "");

  bool Connected() const { return static_cast<bool>(fd_); }

  // Sends `bytes`; false when the peer closed or the bound passed first.
  bool Send(std::string_view bytes);

  // Sends `bytes` (as much as the peer takes before it closes), then reads
  // until the peer closes.
  struct Outcome {
    bool timedOut = false;           // the peer neither answered in full nor closed
    std::optional<unsigned> status;  // of the answer's status line, when one came
    std::string received;
  };
  Outcome Exchange(std::string_view bytes);

  // Whether the peer closes (or resets) the connection within `wait`,
  // without sending anything first.
  bool PeerCloses(std::chrono::milliseconds wait);

 private:
  UniqueFd fd_;
};

}  // namespace quillmon::testing
