#include "http/http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>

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

constexpr std::chrono::milliseconds kFirstAcceptRetry{5};
constexpr std::chrono::milliseconds kLastAcceptRetry{1000};

}  // namespace

struct HttpServer::Impl {
  Impl(std::shared_ptr<const Router> router, const ServerLimits& limits)
      : work(ioc.get_executor()),
        acceptor(ioc),
        retryTimer(ioc),
        context(std::move(router), std::make_shared<ResultGate>(ioc.get_executor()), limits) {}

  ~Impl() { context.gate->Close(); }

  Result<void> listen(const std::string& address);
  void accept();
  void onAccept(const boost::system::error_code& ec, tcp::socket socket);
  void beginDrain();
  void finishDrain(std::optional<Error> error);

  // Declared first so that it goes last: every socket and handler above it
  // in this record refers to it.
  asio::io_context ioc;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  tcp::acceptor acceptor;
  asio::steady_timer retryTimer;
  std::chrono::milliseconds acceptRetry{0};
  std::string listenAddress;
  std::uint16_t port = 0;
  std::optional<Error> serveError;  // set on the I/O thread, read after run()

  std::mutex mu;  // guards the fields below, shared by Serve and Shutdown
  bool running = false;
  bool shutdownRequested = false;
  std::optional<std::promise<std::optional<Error>>> drained;

  ConnectionContext context;
  log::LogThrottle refusedConnections{std::chrono::seconds(1)};
};

Result<void> HttpServer::Impl::listen(const std::string& address) {
  auto endpoint = ResolveListenAddress(address);
  if (!endpoint) return Fail(endpoint.error());
  listenAddress = address;
  const auto failed = [&](std::string_view op, const boost::system::error_code& ec) {
    acceptor.close();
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
  if (endpoint->address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (acceptor.bind(*endpoint, ec)) return failed("bind", ec);
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec)) return failed("listen", ec);
  port = acceptor.local_endpoint(ec).port();
  return Ok();
}

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](const boost::system::error_code& ec, tcp::socket socket) {
    onAccept(ec, std::move(socket));
  });
}

void HttpServer::Impl::onAccept(const boost::system::error_code& ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
  if (ec && TemporaryAcceptError(ec)) {
    acceptRetry = std::clamp(acceptRetry * 2, kFirstAcceptRetry, kLastAcceptRetry);
    retryTimer.expires_after(acceptRetry);
    retryTimer.async_wait([this](const boost::system::error_code& waitError) {
      if (!waitError) accept();
    });
    return;
  }
  if (ec) {
    serveError = SystemError(fmt::format("accept tcp {}", listenAddress), ec);
    ioc.stop();
    return;
  }
  acceptRetry = std::chrono::milliseconds{0};
  boost::system::error_code ignored;
  const std::size_t maxConnections = context.limits.maxConnections;
  if (maxConnections != 0 && context.manager.Size() >= maxConnections) {
    // Closed before a byte is read: a full server costs a refused client
    // nothing but the handshake.
    socket.close(ignored);
    refusedConnections.Write(
        log::Level::Warning, {},
        fmt::format(
            "Connection refused: {} connections open, the most --web.max-connections allows",
            maxConnections));
    accept();
    return;
  }
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  context.manager.Start(std::make_shared<Connection>(std::move(socket), context));
  accept();
}

void HttpServer::Impl::beginDrain() {
  boost::system::error_code ec;
  retryTimer.cancel();
  acceptor.close(ec);
  std::optional<Error> closeError;
  if (ec) closeError = SystemError(fmt::format("close tcp {}", listenAddress), ec);
  context.manager.Drain([this, closeError] { finishDrain(closeError); });
}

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
    : address_(std::move(address)), impl_(std::make_unique<Impl>(std::move(router), limits)) {}

HttpServer::~HttpServer() = default;

Result<void> HttpServer::Listen() {
  return impl_->listen(address_);
}

std::uint16_t HttpServer::Port() const {
  return impl_->port;
}

Result<void> HttpServer::Serve() {
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->shutdownRequested) return Ok();
    impl_->running = true;
  }
  impl_->accept();
  // A handler that throws (memory ran out on this thread) fails only the
  // connection it served; the loop goes on with the others.
  for (;;) {
    try {
      impl_->ioc.run();
      break;
    } catch (const std::exception& e) {
      log::Errorf("HTTP server: a request failed: {}", e.what());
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
  if (auto listened = Listen(); !listened) return listened;
  return Serve();
}

Result<ShutdownOutcome> HttpServer::Shutdown(std::chrono::milliseconds deadline) {
  std::future<std::optional<Error>> done;
  {
    std::lock_guard lock(impl_->mu);
    impl_->shutdownRequested = true;
    if (!impl_->running) return ShutdownOutcome::Graceful;
    done = impl_->drained.emplace().get_future();
    asio::post(impl_->ioc, [impl = impl_.get()] { impl->beginDrain(); });
  }
  if (done.wait_for(deadline) != std::future_status::ready) {
    impl_->ioc.stop();
    return ShutdownOutcome::TimedOut;
  }
  if (auto error = done.get()) return Fail(*error);
  return ShutdownOutcome::Graceful;
}

}  // namespace quillmon::http
