#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/connection_manager.h"
#include "http/request.h"
#include "http/result_gate.h"
#include "http/router.h"
#include "http/server_limits.h"
#include "http/tls_context_factory.h"
#include "http/worker_pool.h"
#include "log/log_throttle.h"

namespace quillmon::http {

// What every connection of one server shares. Lives on the I/O thread.
struct ConnectionContext {
  ConnectionContext(std::shared_ptr<const Router> router, std::shared_ptr<ResultGate> gate,
                    const ServerLimits& limits)
      : router(std::move(router)),
        gate(std::move(gate)),
        limits(limits),
        pool(limits.maxRequests) {}

  std::shared_ptr<const Router> router;
  std::shared_ptr<ResultGate> gate;
  ServerLimits limits;
  ConnectionManager manager;
  WorkerPool pool;
  log::LogThrottle refusedScrapes{std::chrono::seconds(1)};
  // Set: every connection speaks TLS with the factory's current context.
  std::shared_ptr<TlsContextFactory> tls;
  log::LogThrottle failedHandshakes{std::chrono::seconds(1)};
  // Added to the answers the connection makes itself (400, 413, 431), which
  // no middleware step sees.
  std::vector<std::pair<std::string, std::string>> refusalHeaders;
};

// Size limits on what a client may send in one request. No route reads a
// body, so a body beyond a few KiB is refused rather than held.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;
inline constexpr std::uint64_t kBodyLimit = 8 * 1024;

// One HTTP/1.1 connection: reads a request, has it answered, writes the
// answer, and waits for the next one. Reading a request and waiting between
// requests are timed (ServerLimits); while waiting, a connection holds only
// its socket and a small buffer.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // With `tls`, the connection begins with a TLS handshake and speaks TLS
  // with that context throughout.
  Connection(boost::asio::ip::tcp::socket socket, ConnectionContext& context,
             std::shared_ptr<TlsContextFactory::Context> tls = nullptr);

  void Start();
  // Waiting for the first byte of a request.
  bool Idle() const;
  // Closes the socket; the pending read or write ends with an error.
  void Close();

 private:
  struct Outgoing;
  enum class Phase { Waiting, Reading, Busy, Writing };

  using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;

  // Calls `operation` with the stream requests and answers travel on.
  template <typename Operation>
  void onStream(Operation&& operation) {
    if (tls_) {
      operation(*tls_);
    } else {
      operation(socket_);
    }
  }
  void onHandshake(boost::beast::error_code ec);
  // Bytes already read from the socket and not yet given to the reader.
  bool tlsInputPending() const;
  void waitForRequest();
  void readHeader();
  void onHeader(boost::beast::error_code ec);
  void readBody();
  void onRequest(boost::beast::error_code ec);
  void serveOnWorker(std::shared_ptr<Request> request);
  void watchPeer();
  void onPeerReadable(boost::beast::error_code ec);
  void respond(std::shared_ptr<Request> request);
  void refuse(unsigned status, std::string_view text);
  void send(std::shared_ptr<Outgoing> outgoing);
  void onWritten(boost::beast::error_code ec, const std::shared_ptr<Outgoing>& outgoing);
  void armTimer(std::chrono::milliseconds after);
  void onTimer(boost::beast::error_code ec);

  boost::asio::ip::tcp::socket socket_;
  ConnectionContext& context_;
  std::shared_ptr<TlsContextFactory::Context> tlsContext_;  // kept alive for tls_
  std::optional<TlsStream> tls_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Phase phase_ = Phase::Reading;
  bool closed_ = false;
  bool keepAlive_ = false;
  bool handshaken_ = false;
  unsigned version_ = 11;
};

}  // namespace quillmon::http
