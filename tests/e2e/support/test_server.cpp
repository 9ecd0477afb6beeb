/*
 * Runs an HTTP server on a background thread for the length of a test, and finds free ports for
 * other servers. The thread writes Serve's result into served_, and Shutdown joins it, which makes
 * that result readable afterwards.
 */
#include "support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "util/unique_fd.h"

namespace quillmon::testing {

TestServer::TestServer(std::shared_ptr<const http::Router> router, const http::ServerLimits& limits)
    : server_("127.0.0.1:0", std::move(router), limits) {
  // On failure port_ stays 0, Listening reports false and no thread starts; joinable in Shutdown
  // covers that case.
  if (!server_.Listen()) return;
  port_ = server_.Port();
  serving_ = std::thread([this] { served_ = server_.Serve(); });
}

TestServer::~TestServer() {
  if (!shutDown_) Shutdown(std::chrono::seconds(10));
}

Result<http::ShutdownOutcome> TestServer::Shutdown(std::chrono::milliseconds deadline) {
  shutDown_ = true;
  auto outcome = server_.Shutdown(deadline);
  if (serving_.joinable()) serving_.join();
  return outcome;
}

std::uint16_t FreeLoopbackPort() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // Binding to port 0 lets the kernel choose, and getsockname reads back its choice.
  if (!fd || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return 0;
  }
  return ntohs(address.sin_port);
}

}  // namespace quillmon::testing
