/*
 * Runs the accepting side of the HTTP server: it opens or takes over listening sockets, turns
 * accepted sockets into Connection objects and winds everything down. Listeners must be in place
 * before Serve, which arms one accept per listener and then runs the io_context on the calling
 * thread, so the handlers use listeners and context without a lock. Shutdown comes from another
 * thread: it sets its flag under mu, posts beginDrain to the I/O thread and waits on a promise.
 * finishDrain fulfils that promise and stops the loop, which lets Serve return.
 */
#include "http/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <future>
#include <mutex>

#include "http/connection.h"
#include "http/listen_address.h"
#include "log/log_throttle.h"
#include "log/logger.h"

namespace quillmon::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// Accept failures that pass: out of descriptors or memory for a moment, or a
// client that went away during the handshake. The listener waits and retries.
bool TemporaryAcceptError(const boost::system::error_code& ec) {
  // The numbers below are errno values; in another category the same number is a different error.
  if (ec.category() != asio::error::get_system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

Error SystemError(std::string_view context, const boost::system::error_code& ec) {
  const Error inner = ec.category() == asio::error::get_system_category()
                          ? Error::System(ec.value())
                          : Error(ec.message());
  return inner.Wrap(context);
}

// Handshakes are short CPU bursts (a signature); two threads keep a flood of
// them to two cores while another client's handshake still gets its turn.
constexpr std::size_t kHandshakeThreads = 2;

// Bounds of the wait after a temporary accept failure, so that a shortage of descriptors does not
// make the loop spin.
constexpr std::chrono::milliseconds kFirstAcceptRetry{5};
constexpr std::chrono::milliseconds kLastAcceptRetry{1000};

}  // namespace

// One listening socket and its accept loop.
struct Listener {
  explicit Listener(asio::io_context& ioc) : acceptor(ioc), retryTimer(ioc) {}

  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  // The last wait used; zero again after a successful accept, so each new run of failures starts
  // with the short wait.
  std::chrono::milliseconds acceptRetry{0};
  std::string address;  // as asked for, for messages
  std::string bound;    // the local address, port included
  std::uint16_t port = 0;
};

struct HttpServer::Impl {
  Impl(std::shared_ptr<const Router> router, const ServerLimits& limits, ServerTransport transport)
      : work(ioc.get_executor()),
        context(std::move(router), std::make_shared<ResultGate>(ioc.get_executor()), limits) {
    context.tls = std::move(transport.tls);
    // A plain HTTP server has no handshake pool; context.handshakes stays null.
    if (context.tls) {
      context.handshakes = std::make_unique<FixedThreadPool>(kHandshakeThreads, "TLS handshake");
    }
    context.refusalHeaders = std::move(transport.refusalHeaders);
  }

  // This body runs before any member is destroyed, so the gate is closed while the io_context
  // whose executor it was given still exists.
  ~Impl() { context.gate->Close(); }

  Result<void> listen(const std::string& address);
  Result<void> adopt(int fd);
  void closeListeners();
  void accept(Listener& listener);
  void onAccept(Listener& listener, const boost::system::error_code& ec, tcp::socket socket);
  void beginDrain();
  void finishDrain(std::optional<Error> error);

  // Declared first so that it goes last: every socket and handler above it
  // in this record refers to it.
  asio::io_context ioc;
  // Keeps run() from returning when no handler is pending; the loop ends through ioc.stop()
  // instead.
  asio::executor_work_guard<asio::io_context::executor_type> work;
  // Held by pointer so that a Listener keeps its address when the vector grows: accept and timer
  // handlers hold references to it.
  std::vector<std::unique_ptr<Listener>> listeners;
  std::optional<Error> serveError;  // set on the I/O thread, read after run()

  std::mutex mu;  // guards the fields below, shared by Serve and Shutdown
  // True from the start of Serve until its loop has ended; Shutdown waits for a drain only while
  // it is set.
  bool running = false;
  bool shutdownRequested = false;
  // Present while a Shutdown waits. Either finishDrain or the end of Serve fulfils it and resets
  // it in the same locked block, because fulfilling a promise twice throws.
  std::optional<std::promise<std::optional<Error>>> drained;

  ConnectionContext context;
  log::LogThrottle refusedConnections{std::chrono::seconds(1)};
  log::LogThrottle failedRequests{std::chrono::seconds(1)};
};

// The listener joins the vector only after bind and listen have succeeded. On an earlier return
// its acceptor is destroyed, which closes the socket.
Result<void> HttpServer::Impl::listen(const std::string& address) {
  auto endpoint = ResolveListenAddress(address);
  if (!endpoint) return Fail(endpoint.error());
  auto listener = std::make_unique<Listener>(ioc);
  tcp::acceptor& acceptor = listener->acceptor;
  listener->address = address;
  const auto failed = [&](std::string_view op, const boost::system::error_code& ec) {
    return Fail(SystemError(fmt::format("listen tcp {}: {}", address, op), ec));
  };
  boost::system::error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  if (ec && endpoint->address().is_v6() && endpoint->address().is_unspecified()) {
    // No IPv6 on this host: "every local address" means every IPv4 one.
    *endpoint = tcp::endpoint(tcp::v4(), endpoint->port());
    acceptor.open(endpoint->protocol(), ec);
  }
  if (ec) return failed("socket", ec);
  // Has to come before bind. With the option off, a socket on the IPv6 wildcard address takes IPv4
  // clients too.
  if (endpoint->address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  // Lets a restarted server bind its port while connections of the previous process linger in
  // TIME_WAIT.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(*endpoint, ec)) return failed("bind", ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return failed("listen", ec);
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  listener->port = local.port();
  listener->bound = JoinHostPort(local.address().to_string(), local.port());
  listeners.push_back(std::move(listener));
  return Ok();
}

// Owns fd from the call on: each failure path closes it, and after a successful assign the
// acceptor does. Adopt relies on this and closes only the descriptors it has not yet passed in.
Result<void> HttpServer::Impl::adopt(int fd) {
  const auto failed = [fd](std::string_view problem) {
    return Fail(Error(fmt::format("listening socket fd {}: {}", fd, problem)));
  };
  sockaddr_storage local{};
  socklen_t length = sizeof(local);
  int type = 0;
  socklen_t typeLength = sizeof(type);
  int listening = 0;
  socklen_t listeningLength = sizeof(listening);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) != 0 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &listeningLength) != 0) {
    // Saved first, since close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return Fail(Error::System(err).Wrap(fmt::format("listening socket fd {}", fd)));
  }
  if ((local.ss_family != AF_INET && local.ss_family != AF_INET6) || type != SOCK_STREAM) {
    ::close(fd);
    return failed("not a TCP socket");
  }
  if (listening == 0) {
    ::close(fd);
    return failed("not listening");
  }
  auto listener = std::make_unique<Listener>(ioc);
  boost::system::error_code ec;
  listener->acceptor.assign(local.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd, ec);
  if (ec) {
    ::close(fd);
    return Fail(SystemError(fmt::format("listening socket fd {}", fd), ec));
  }
  const tcp::endpoint endpoint = listener->acceptor.local_endpoint(ec);
  listener->port = endpoint.port();
  // No address was asked for here, so the local one serves in messages as well.
  listener->address = JoinHostPort(endpoint.address().to_string(), endpoint.port());
  listener->bound = listener->address;
  listeners.push_back(std::move(listener));
  return Ok();
}

// For a Listen or Adopt that fails partway, before any accept is armed. It destroys the Listener
// records, whereas beginDrain only closes the sockets, because aborted handlers still run with
// references to the records.
void HttpServer::Impl::closeListeners() {
  boost::system::error_code ignored;
  for (auto& listener : listeners) listener->acceptor.close(ignored);
  listeners.clear();
}

// Arms a single accept. onAccept decides whether another follows, at once or after a wait, so a
// listener never has two outstanding.
void HttpServer::Impl::accept(Listener& listener) {
  listener.acceptor.async_accept(
      [this, &listener](const boost::system::error_code& ec, tcp::socket socket) {
        onAccept(listener, ec, std::move(socket));
      });
}

void HttpServer::Impl::onAccept(Listener& listener, const boost::system::error_code& ec,
                                tcp::socket socket) {
  // A closed acceptor means the drain has begun. The second test catches an accept that completed
  // just before the close, and a retry whose timer had already fired; a socket that came with it
  // closes when the parameter is destroyed.
  if (ec == asio::error::operation_aborted || !listener.acceptor.is_open()) return;
  if (ec && TemporaryAcceptError(ec)) {
    // Doubles the wait within the bounds: 0 becomes 5 ms, then 10, 20 and so on up to 640, and
    // 1280 is cut to 1000.
    listener.acceptRetry =
        std::clamp(listener.acceptRetry * 2, kFirstAcceptRetry, kLastAcceptRetry);
    listener.retryTimer.expires_after(listener.acceptRetry);
    // beginDrain cancels the timer, which arrives here as an error and ends the retries.
    listener.retryTimer.async_wait([this, &listener](const boost::system::error_code& waitError) {
      if (!waitError) accept(listener);
    });
    return;
  }
  if (ec) {
    // Any other failure ends the whole server, not just this listener: Serve returns the stored
    // error once run() has stopped.
    serveError = SystemError(fmt::format("accept tcp {}", listener.address), ec);
    ioc.stop();
    return;
  }
  listener.acceptRetry = std::chrono::milliseconds{0};
  boost::system::error_code ignored;
  const std::size_t maxConnections = context.limits.maxConnections;
  // Zero means no limit. With a limit of 100, a client that arrives while 100 connections are open
  // is refused.
  if (maxConnections != 0 && context.manager.Size() >= maxConnections) {
    // Closed before a byte is read: a full server costs a refused client
    // nothing but the handshake.
    socket.close(ignored);
    refusedConnections.Write(
        log::Level::Warning, {},
        fmt::format(
            "Connection refused: {} connections open, the most --web.max-connections allows",
            maxConnections));
    accept(listener);
    return;
  }
  const tcp::endpoint remote = socket.remote_endpoint(ignored);
  // The lookup fails when the client has already gone; such connections all share the one key
  // "unknown" in the count below.
  std::string peer = ignored ? std::string("unknown") : remote.address().to_string();
  // Tested after the total limit, so a connection refused there never enters this count. Plain
  // HTTP skips it.
  if (context.tls && !context.newTlsByPeer.TryAdd(peer, context.limits.maxNewTlsPerPeer)) {
    socket.close(ignored);
    refusedConnections.WriteKind(
        log::Level::Warning, "new TLS per peer", {{"peer", peer}},
        fmt::format("Connection refused: {} TLS connections from one address have not sent a "
                    "request yet, the most one address may have",
                    context.limits.maxNewTlsPerPeer));
    accept(listener);
    return;
  }
  // Without this, Nagle's algorithm may hold back a small write until earlier data is
  // acknowledged. Keep-alive, below, lets the kernel notice peers that vanished without closing.
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  // Asked for each connection, so that a certificate replaced on disk is
  // used from the next connection on.
  auto tls = context.tls ? context.tls->Current() : nullptr;
  context.manager.Start(
      std::make_shared<Connection>(std::move(socket), context, std::move(peer), std::move(tls)));
  accept(listener);
}

// Runs on the I/O thread. Listeners are closed first so that no connection joins after the drain
// has started. A close error does not stop the drain; the first one is handed on to Shutdown.
void HttpServer::Impl::beginDrain() {
  std::optional<Error> closeError;
  for (auto& listener : listeners) {
    boost::system::error_code ec;
    listener->retryTimer.cancel();
    listener->acceptor.close(ec);
    if (ec && !closeError) {
      closeError = SystemError(fmt::format("close tcp {}", listener->address), ec);
    }
  }
  context.manager.Drain([this, closeError] { finishDrain(closeError); });
}

// The promise is fulfilled before the loop is stopped. In the other order, Serve could reach its
// own cleanup first and report success, losing the error.
void HttpServer::Impl::finishDrain(std::optional<Error> error) {
  {
    std::lock_guard lock(mu);
    if (drained) {
      drained->set_value(std::move(error));
      drained.reset();
    }
  }
  ioc.stop();
}

HttpServer::HttpServer(std::string address, std::shared_ptr<const Router> router,
                       const ServerLimits& limits)
    : HttpServer(std::vector<std::string>{std::move(address)}, std::move(router), limits, {}) {}

HttpServer::HttpServer(std::vector<std::string> addresses, std::shared_ptr<const Router> router,
                       const ServerLimits& limits, ServerTransport transport)
    : addresses_(std::move(addresses)),
      impl_(std::make_unique<Impl>(std::move(router), limits, std::move(transport))) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::Listen() {
  for (const std::string& address : addresses_) {
    if (auto listened = impl_->listen(address); !listened) {
      impl_->closeListeners();
      return listened;
    }
  }
  return Ok();
}

Result<void> HttpServer::Adopt(const std::vector<int>& fds) {
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (auto adopted = impl_->adopt(fds[i]); !adopted) {
      // adopt has closed fds[i] and closeListeners takes the earlier ones. With three descriptors
      // and a failure at index 1, this loop closes index 2.
      for (std::size_t rest = i + 1; rest < fds.size(); ++rest) ::close(fds[rest]);
      impl_->closeListeners();
      return adopted;
    }
  }
  return Ok();
}

std::uint16_t HttpServer::Port() const {
  return impl_->listeners.empty() ? 0 : impl_->listeners.front()->port;
}

std::vector<std::string> HttpServer::ListeningAddresses() const {
  std::vector<std::string> addresses;
  for (const auto& listener : impl_->listeners) addresses.push_back(listener->bound);
  return addresses;
}

const std::string& HttpServer::Address() const {
  // The result is a reference, so the empty answer needs an object that outlives the call.
  static const std::string kNone;
  return addresses_.empty() ? kNone : addresses_.front();
}

Result<void> HttpServer::Serve() {
  {
    // Test and set share one lock with Shutdown: either Shutdown came first and nothing is served,
    // or it sees running and posts a drain.
    std::lock_guard lock(impl_->mu);
    if (impl_->shutdownRequested) return Ok();
    impl_->running = true;
  }
  // No handler runs before run(), so a beginDrain posted by now still finds these accepts armed
  // and aborts them.
  for (auto& listener : impl_->listeners) impl_->accept(*listener);
  // A handler that throws (memory ran out on this thread) fails only the
  // connection it served; the loop goes on with the others.
  for (;;) {
    // After an exception run() may be called again without a restart. A normal return means that
    // stop() was called.
    try {
      impl_->ioc.run();
      break;
    } catch (const std::exception& e) {
      impl_->failedRequests.WriteKind(log::Level::Error, "exception", {},
                                      fmt::format("HTTP server: a request failed: {}", e.what()));
    }
  }
  {
    std::lock_guard lock(impl_->mu);
    impl_->running = false;
    // The listener failed while a shutdown was waiting: nothing is left to
    // drain.
    if (impl_->drained) {
      impl_->drained->set_value(std::nullopt);
      impl_->drained.reset();
    }
  }
  if (impl_->serveError) return Fail(*impl_->serveError);
  return Ok();
}

Result<void> HttpServer::ListenAndServe() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shutdownRequested) return Ok();
  }
  // Sockets from an earlier Listen or Adopt are used as they are.
  if (impl_->listeners.empty()) {
    if (auto listened = Listen(); !listened) return listened;
  }
  return Serve();
}

Result<ShutdownOutcome> HttpServer::Shutdown(std::chrono::milliseconds deadline) {
  std::future<std::optional<Error>> done;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutdownRequested = true;
    // Serve has either ended or not begun; in the second case the flag just set makes it return at
    // once.
    if (!impl_->running) return ShutdownOutcome::Graceful;
    done = impl_->drained.emplace().get_future();
    // Posted, not called, because listeners and connections belong to the I/O thread. Holding the
    // lock with running set keeps Serve from returning before the post is made.
    asio::post(impl_->ioc, [impl = impl_.get()] { impl->beginDrain(); });
  }
  if (done.wait_for(deadline) != std::future_status::ready) {
    // stop() may be called from any thread. Serve then finds the promise still there and fulfils
    // it, though nobody waits for it any more.
    impl_->ioc.stop();
    return ShutdownOutcome::TimedOut;
  }
  if (auto error = done.get()) return Fail(*error);
  return ShutdownOutcome::Graceful;
}

}  // namespace quillmon::http
