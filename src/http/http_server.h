#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "http/router.h"
#include "http/server_limits.h"
#include "util/error.h"

namespace quillmon::http {

enum class ShutdownOutcome { Graceful, TimedOut };

// The plain-HTTP listener. One I/O thread (the one that calls Serve) accepts
// and parses; blocking handlers run on a bounded pool of workers. What
// clients may hold (connections, scrapes, time) is bounded by `limits`.
class HttpServer {
 public:
  // `address` is "host:port"; port 0 picks a free port.
  HttpServer(std::string address, std::shared_ptr<const Router> router,
             const ServerLimits& limits = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds the listening socket. Errors read like
  // "listen tcp 127.0.0.1:9124: bind: address already in use".
  Result<void> Listen();
  // The bound port, once Listen has succeeded.
  std::uint16_t Port() const;
  // Serves on the calling thread until Shutdown; returns an error only when
  // the listener fails. After Shutdown has begun it returns at once.
  Result<void> Serve();
  Result<void> ListenAndServe();

  // Stops accepting, closes idle connections and waits up to `deadline` for
  // requests in progress to be answered; then Serve returns. Answers still
  // unsent at the deadline are abandoned. Callable from any thread, once.
  Result<ShutdownOutcome> Shutdown(std::chrono::milliseconds deadline);

 private:
  struct Impl;
  std::string address_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmon::http
