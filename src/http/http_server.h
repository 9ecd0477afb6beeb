#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/router.h"
#include "http/server_limits.h"
#include "http/tls_context_factory.h"
#include "util/error.h"
#include "util/unique_fd.h"

namespace quillmon::http {

enum class ShutdownOutcome { Graceful, TimedOut };

// How every listener of a server speaks to its clients.
struct ServerTransport {
  // Set: TLS on every connection, with the factory's context of the moment
  // the connection was accepted. Unset: plain HTTP.
  std::shared_ptr<TlsContextFactory> tls;
  // Added to the answers the server makes without asking the request entry
  // (malformed or oversized requests).
  std::vector<std::pair<std::string, std::string>> refusalHeaders;
};

// The HTTP listeners. One I/O thread (the one that calls Serve) accepts on
// every listening socket and parses; blocking handlers run on a bounded pool
// of workers. What clients may hold (connections, scrapes, time) is bounded
// by `limits`, across all listeners together.
class HttpServer {
 public:
  // `address` is "host:port"; port 0 picks a free port.
  HttpServer(std::string address, std::shared_ptr<const Router> router,
             const ServerLimits& limits = {});
  // Listens on every one of `addresses`.
  HttpServer(std::vector<std::string> addresses, std::shared_ptr<const Router> router,
             const ServerLimits& limits, ServerTransport transport);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds every listening socket; all of them or none. Errors read like
  // "listen tcp 127.0.0.1:9124: bind: address already in use".
  Result<void> Listen();
  // Serves on sockets that are already listening (passed by the service
  // manager) instead of binding the addresses; all of them or none (a
  // failure closes every one).
  Result<void> Adopt(std::vector<UniqueFd> fds);
  // The bound port of the first listener, once Listen has succeeded.
  std::uint16_t Port() const;
  // The local "host:port" of every listener (the port bound for port 0),
  // once Listen or Adopt has succeeded.
  std::vector<std::string> ListeningAddresses() const;
  // Serves on the calling thread until Shutdown; returns an error only when
  // the listener fails. After Shutdown has begun it returns at once.
  Result<void> Serve();
  Result<void> ListenAndServe();

  // Stops accepting, closes idle connections and waits up to `deadline` for
  // requests in progress to be answered; then Serve returns. Answers still
  // unsent at the deadline are abandoned. Callable from any thread, once.
  Result<ShutdownOutcome> Shutdown(std::chrono::milliseconds deadline);

  // The first address asked for; empty when serving adopted sockets.
  const std::string& Address() const;
  // Every address asked for.
  const std::vector<std::string>& Addresses() const { return addresses_; }

 private:
  struct Impl;
  std::vector<std::string> addresses_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmon::http
