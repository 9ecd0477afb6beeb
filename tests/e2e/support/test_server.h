#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "http/http_server.h"
#include "http/router.h"
#include "support/http_client.h"
#include "util/error.h"

namespace quillmon::testing {

// An HttpServer on a free loopback port, serving on a thread of its own from
// construction until Shutdown or destruction.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<const http::Router> router,
                      const http::ServerLimits& limits = {});
  // Shuts down (if not done) and joins the serving thread.
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  bool Listening() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  HttpClient Client() const { return HttpClient("127.0.0.1", port_); }

  Result<http::ShutdownOutcome> Shutdown(std::chrono::milliseconds deadline);
  // What Serve returned; valid after Shutdown.
  const Result<void>& Served() const { return served_; }

 private:
  http::HttpServer server_;
  std::uint16_t port_ = 0;
  Result<void> served_;
  std::thread serving_;
  bool shutDown_ = false;
};

// A loopback port that was free a moment ago.
std::uint16_t FreeLoopbackPort();

}  // namespace quillmon::testing
