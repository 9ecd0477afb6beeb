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
#include "http/fixed_thread_pool.h"
#include "http/peer_counts.h"
#include "http/request.h"
#include "http/result_gate.h"
#include "http/router.h"
#include "http/server_limits.h"
#include "http/tls_context_factory.h"
#include "http/tls_handshake.h"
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
  // Set: every connection speaks TLS with the factory's current context,
  // and its handshake runs on `handshakes`.
  std::shared_ptr<TlsContextFactory> tls;
  std::unique_ptr<FixedThreadPool> handshakes;
  // TLS connections not yet past their first request header, per address.
  PeerCounts newTlsByPeer;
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
// its socket and a small buffer (over TLS, its session too).
//
// Over TLS, the connection first reads the client's handshake records one
// by one and has each run on the handshake pool, under its own deadline;
// only once the handshake has finished does it read requests. The stream
// that carries them, with its record buffers, exists only while a request
// is read and answered.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // `peer` is the client's address. With `tls`, the connection begins with
  // a TLS handshake and speaks TLS with that context throughout; it then
  // counts in context.newTlsByPeer until its first request header.
  Connection(boost::asio::ip::tcp::socket socket, ConnectionContext& context, std::string peer,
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
  bool handshaking() const { return tlsContext_ && !ssl_; }
  void awaitRecord();
  void onRecordReadable(boost::beast::error_code ec);
  void feedHandshake();
  void onHandshakeStep(TlsHandshake::Step step);
  void afterHandshakeOutput(boost::beast::error_code ec, const TlsHandshake::Step& step);
  void handshakeFailed(std::string_view kind, std::string_view reason, bool plainHttp = false);
  void stopCountingAsNewTls();
  // Bytes already read from the socket and not yet given to the reader.
  bool tlsInputPending() const;
  void waitForRequest(std::chrono::milliseconds timeout);
  // Gives back what only a request in progress needs.
  void releaseIdleBuffers();
  void readHeader();
  void onHeader(boost::beast::error_code ec);
  void readBody();
  void onRequest(boost::beast::error_code ec);
  void route(std::shared_ptr<Request> request, const Router::Routing& routing);
  void defer(std::shared_ptr<Request> request, const Router::Routing& deferredAt);
  void resume(std::shared_ptr<Request> request, const Router::Routing& deferredAt,
              Request::Completion completion);
  void queueOnWorker(std::shared_ptr<Request> request);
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
  const std::string peer_;
  // TLS only: the context; the handshake while it runs, the record it is
  // to be fed and what it answered; then the session, and the stream over
  // it while a request is in progress.
  std::shared_ptr<TlsContextFactory::Context> tlsContext_;
  std::shared_ptr<TlsHandshake> handshake_;
  std::string record_;
  std::string handshakeOutput_;
  UniqueSsl ssl_;
  std::optional<TlsStream> tls_;
  bool countedAsNewTls_ = false;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  Phase phase_ = Phase::Reading;
  bool closed_ = false;
  bool keepAlive_ = false;
  unsigned version_ = 11;
};

}  // namespace quillmon::http
