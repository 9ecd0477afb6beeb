#include "http/connection.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

#include "http/error_answer.h"
#include "http/target.h"
#include "log/log_throttle.h"
#include "log/logger.h"

namespace quillmon::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// The answer to a client that speaks plain HTTP to a TLS listener, written
// on the bare socket so that the client can read why it was turned away.
constexpr std::string_view kPlainToTls =
    "HTTP/1.0 400 Bad Request\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n"
    "\r\n"
    "Client sent an HTTP request to an HTTPS server.\n";
// A buffer grown by one large request is given back once it is empty.
constexpr std::size_t kIdleBufferCapacity = 4096;

Error ToError(const beast::error_code& ec) {
  if (ec.category() == asio::error::get_system_category()) return Error::System(ec.value());
  return Error(ec.message());
}

const beast::error_category& HttpErrors() {
  return bhttp::make_error_code(bhttp::error::bad_target).category();
}

bool StatusAllowsBody(unsigned status) {
  return status >= 200 && status != 204 && status != 304;
}

// Failures that clients can bring about at will (by scraping while memory
// is short): one line per kind and second.
log::LogThrottle& FailedScrapes() {
  static log::LogThrottle& throttle = *new log::LogThrottle(std::chrono::seconds(1));
  return throttle;
}

// Runs the rest of a request on a worker. A failure that escapes it (memory
// ran out) fails this one request, never the process.
void AnswerOnWorker(const Router& router, Request& request) {
  unsigned status = 503;
  std::string_view text = "503 Service Unavailable: out of memory";
  try {
    router.RunBlockingRoute(request);
    return;
  } catch (const std::bad_alloc&) {
    FailedScrapes().Write(log::Level::Error, {}, "Scrape failed: out of memory");
  } catch (const std::exception& e) {
    FailedScrapes().WriteKind(log::Level::Error, "exception", {},
                              fmt::format("Scrape failed: {}", e.what()));
    status = 500;
    text = "500 Internal Server Error";
  }
  try {
    request.writer.ClearAnswer();
    WriteError(request.writer, text, status);
  } catch (...) {
    // Not even the short answer fits: the status alone still goes out.
    request.writer.ClearAnswer();
    request.writer.WriteHeader(status);
  }
}

}  // namespace

using ResponseBody = bhttp::span_body<const char>;

struct Connection::Outgoing {
  HttpAnswer answer;  // the bytes `response` points into
  bhttp::response<ResponseBody> response;
  std::optional<bhttp::response_serializer<ResponseBody>> headerOnly;
  std::shared_ptr<Request> request;  // for its write-failure hook
};

Connection::Connection(asio::ip::tcp::socket socket, ConnectionContext& context, std::string peer,
                       std::shared_ptr<TlsContextFactory::Context> tls)
    : socket_(std::move(socket)),
      context_(context),
      peer_(std::move(peer)),
      tlsContext_(std::move(tls)),
      countedAsNewTls_(tlsContext_ != nullptr),
      timer_(socket_.get_executor()) {}

void Connection::Start() {
  if (!tlsContext_) return readHeader();
  armTimer(context_.limits.tlsHandshakeTimeout);
  awaitRecord();
}

void Connection::awaitRecord() {
  socket_.async_wait(
      asio::ip::tcp::socket::wait_read,
      [self = shared_from_this()](beast::error_code ec) { self->onRecordReadable(ec); });
}

// Reads what has come of the record in progress, and no byte past it: the
// bytes after the handshake's last record belong to the stream that reads
// requests. The record grows only by what the client has sent.
void Connection::onRecordReadable(beast::error_code ec) {
  if (closed_) return;
  if (ec) return Close();
  const std::size_t have = record_.size();
  const std::size_t whole = have < TlsHandshake::kHeaderLength
                                ? TlsHandshake::kHeaderLength
                                : TlsHandshake::RecordLength(record_);
  beast::error_code ignored;
  const std::size_t wanted =
      std::min(whole - have, std::max<std::size_t>(socket_.available(ignored), 1));
  record_.resize(have + wanted);
  const ssize_t got = ::recv(socket_.native_handle(), record_.data() + have, wanted, MSG_DONTWAIT);
  record_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return awaitRecord();
  if (got <= 0) return handshakeFailed("closed", "the client closed the connection");
  if (record_.size() < TlsHandshake::kHeaderLength) return awaitRecord();
  // Bytes that cannot begin a record go to OpenSSL as they are, for its
  // verdict (plain HTTP, an old protocol, garbage).
  const std::size_t length = TlsHandshake::RecordLength(record_);
  if (length != 0 && record_.size() < length) return awaitRecord();
  feedHandshake();
}

void Connection::feedHandshake() {
  if (!handshake_) handshake_ = std::make_shared<TlsHandshake>(tlsContext_);
  // Like a scrape, the step holds the connection only weakly and hands its
  // result back through the gate.
  auto submitted =
      context_.handshakes->Submit([handshake = handshake_, record = std::exchange(record_, {}),
                                   gate = context_.gate, self = weak_from_this()]() mutable {
        TlsHandshake::Step step = handshake->Feed(record);
        gate->Post([self = std::move(self), step = std::move(step)]() mutable {
          if (auto connection = self.lock()) connection->onHandshakeStep(std::move(step));
        });
      });
  if (!submitted) handshakeFailed("no thread", submitted.error().Message());
}

void Connection::onHandshakeStep(TlsHandshake::Step step) {
  if (closed_) return;
  if (step.output.empty()) return afterHandshakeOutput({}, step);
  handshakeOutput_ = std::move(step.output);
  asio::async_write(
      socket_, asio::buffer(handshakeOutput_),
      [self = shared_from_this(), step = std::move(step)](beast::error_code ec, std::size_t) {
        self->afterHandshakeOutput(ec, step);
      });
}

void Connection::afterHandshakeOutput(beast::error_code ec, const TlsHandshake::Step& step) {
  if (closed_) return;
  handshakeOutput_ = std::string();
  if (step.state == TlsHandshake::State::Failed) {
    return step.plainHttp ? handshakeFailed("plain HTTP", "the client sent plain HTTP", true)
                          : handshakeFailed("refused", step.failure);
  }
  if (ec) return handshakeFailed("closed", "the client closed the connection");
  if (step.state == TlsHandshake::State::NeedsRecord) return awaitRecord();
  ssl_ = handshake_->Release();
  handshake_.reset();
  // The first request has the request read timeout from here.
  waitForRequest(context_.limits.requestReadTimeout);
}

void Connection::handshakeFailed(std::string_view kind, std::string_view reason, bool plainHttp) {
  // One line per kind of failure and second, whatever the client sends: a
  // scanner or a misconfigured scraper must not flood the log.
  context_.failedHandshakes.WriteKind(log::Level::Warning, kind, {{"peer", peer_}},
                                      fmt::format("TLS handshake failed: {}", reason));
  if (!plainHttp) return Close();
  phase_ = Phase::Writing;
  armTimer(context_.limits.requestReadTimeout);
  asio::async_write(socket_, asio::buffer(kPlainToTls.data(), kPlainToTls.size()),
                    [self = shared_from_this()](beast::error_code, std::size_t) { self->Close(); });
}

void Connection::stopCountingAsNewTls() {
  if (!std::exchange(countedAsNewTls_, false)) return;
  context_.newTlsByPeer.Remove(peer_);
}

bool Connection::tlsInputPending() const {
  if (!tls_) return false;
  SSL* ssl = ssl_.get();
  BIO* incoming = SSL_get_rbio(ssl);
  return SSL_has_pending(ssl) == 1 || (incoming != nullptr && BIO_ctrl_pending(incoming) > 0);
}

bool Connection::Idle() const {
  // A client still in its TLS handshake has asked for nothing yet.
  if (phase_ == Phase::Waiting || handshaking()) return true;
  return phase_ == Phase::Reading && buffer_.size() == 0 && parser_ && !parser_->got_some();
}

void Connection::Close() {
  if (closed_) return;
  closed_ = true;
  stopCountingAsNewTls();
  beast::error_code ignored;
  timer_.cancel();
  socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
  socket_.close(ignored);
  context_.manager.Remove(this);
}

void Connection::armTimer(std::chrono::milliseconds after) {
  timer_.expires_after(after);
  timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->onTimer(ec); });
}

void Connection::onTimer(beast::error_code ec) {
  // A wait replaced by a later one ends aborted, or (when it had already
  // expired) finds the new expiry still ahead.
  if (ec || closed_ || timer_.expiry() > asio::steady_timer::clock_type::now()) return;
  if (handshaking()) {
    return handshakeFailed("deadline", fmt::format("not finished within {} ms",
                                                   context_.limits.tlsHandshakeTimeout.count()));
  }
  Close();
}

// Before the next request: `timeout` runs until its first byte, then the
// request read timeout.
void Connection::waitForRequest(std::chrono::milliseconds timeout) {
  if (buffer_.size() > 0 || tlsInputPending()) return readHeader();
  releaseIdleBuffers();
  phase_ = Phase::Waiting;
  armTimer(timeout);
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](beast::error_code ec) {
                       if (self->closed_) return;
                       if (ec) return self->Close();
                       self->readHeader();
                     });
}

void Connection::releaseIdleBuffers() {
  if (buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
  if (!tls_) return;
  // The stream's record buffers and its BIO pair (some 70 KiB) go; the
  // session stays for the next request.
  tls_.reset();
  SSL_set_bio(ssl_.get(), nullptr, nullptr);
}

void Connection::readHeader() {
  if (buffer_.size() == 0 && buffer_.capacity() > kIdleBufferCapacity) buffer_.shrink_to_fit();
  if (ssl_ && !tls_) {
    // The stream takes a reference of its own to the session.
    SSL_up_ref(ssl_.get());
    tls_.emplace(socket_, ssl_.get());
  }
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  parser_->body_limit(kBodyLimit);
  phase_ = Phase::Reading;
  armTimer(context_.limits.requestReadTimeout);
  onStream([this](auto& stream) {
    bhttp::async_read_header(
        stream, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
  });
}

void Connection::onHeader(beast::error_code ec) {
  if (ec) {
    onRequest(ec);
    return;
  }
  stopCountingAsNewTls();
  const auto& header = parser_->get();
  const auto expect = header[bhttp::field::expect];
  if (!parser_->is_done() && beast::iequals(expect, "100-continue")) {
    onStream([this](auto& stream) {
      asio::async_write(stream, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) {
                            self->Close();
                            return;
                          }
                          self->readBody();
                        });
    });
    return;
  }
  readBody();
}

void Connection::readBody() {
  if (parser_->is_done()) {
    onRequest({});
    return;
  }
  onStream([this](auto& stream) {
    bhttp::async_read(
        stream, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRequest(ec); });
  });
}

void Connection::onRequest(beast::error_code ec) {
  if (closed_) return;
  phase_ = Phase::Busy;
  // No time limit while the answer is made. An expiry already on its way
  // finds this far end and lets the connection be.
  timer_.expires_at(asio::steady_timer::time_point::max());
  if (ec == bhttp::error::header_limit) return refuse(431, "431 Request Header Fields Too Large");
  if (ec == bhttp::error::body_limit) return refuse(413, "413 Request Entity Too Large");
  const bool malformed = ec && ec.category() == HttpErrors() && ec != bhttp::error::end_of_stream &&
                         ec != bhttp::error::partial_message;
  if (malformed) return refuse(400, "400 Bad Request");
  if (ec) return Close();

  auto message = parser_->release();
  parser_.reset();
  keepAlive_ = message.keep_alive();
  version_ = message.version();
  auto target = ParseTarget(message.target());
  if (!target) return refuse(400, "400 Bad Request");

  auto request = std::make_shared<Request>();
  request->method = std::string(message.method_string());
  request->path = std::move(target->path);
  request->rawQuery = std::move(target->rawQuery);
  request->peer = peer_;
  for (const auto& field : message) {
    request->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  const Router::Routing routing = context_.router->Serve(*request);
  route(std::move(request), routing);
}

void Connection::route(std::shared_ptr<Request> request, const Router::Routing& routing) {
  switch (routing.outcome) {
    case Router::Routed::Answered:
      return respond(std::move(request));
    case Router::Routed::NeedsWorker:
      return queueOnWorker(std::move(request));
    case Router::Routed::Deferred:
      return defer(std::move(request), routing);
  }
}

void Connection::defer(std::shared_ptr<Request> request, const Router::Routing& deferredAt) {
  auto deferred = std::exchange(request->deferred, nullptr);
  // Like a scrape's answer, the decision comes back through the gate, and
  // finds the connection only if it is still there.
  deferred([request, deferredAt, gate = context_.gate,
            self = weak_from_this()](Request::Completion completion) mutable {
    gate->Post([request = std::move(request), deferredAt, completion = std::move(completion),
                self = std::move(self)]() mutable {
      if (auto connection = self.lock())
        connection->resume(std::move(request), deferredAt, std::move(completion));
    });
  });
  watchPeer();
}

void Connection::resume(std::shared_ptr<Request> request, const Router::Routing& deferredAt,
                        Request::Completion completion) {
  if (closed_) return;
  completion(*request);
  route(request, context_.router->Resume(*request, deferredAt));
}

void Connection::queueOnWorker(std::shared_ptr<Request> request) {
  // The work holds the router (and so the handlers) and a weak reference to
  // the connection: whatever it still owns when it ends must be safe to drop
  // on its own thread, after the server has gone.
  WorkerPool::Task work = [request, router = context_.router, gate = context_.gate,
                           self = weak_from_this()]() mutable {
    // The client went away while the scrape waited for a worker.
    if (self.expired()) return;
    AnswerOnWorker(*router, *request);
    try {
      gate->Post([request = std::move(request), self]() mutable {
        if (auto connection = self.lock()) connection->respond(std::move(request));
      });
    } catch (const std::bad_alloc&) {
      // The connection never gets this answer; its client's own timeout
      // ends the wait.
      FailedScrapes().Write(log::Level::Error, {}, "Scrape answer dropped: out of memory");
    }
  };
  const auto submitted = context_.pool.TrySubmit(work);
  if (!submitted) {
    context_.refusedScrapes.WriteKind(
        log::Level::Warning, "refused", {},
        fmt::format("Scrape refused with 503: {}", submitted.error().Message()));
    WriteError(request->writer,
               fmt::format("503 Service Unavailable: {}", submitted.error().Message()), 503);
    respond(std::move(request));
    return;
  }
  watchPeer();
}

// While a scrape runs, a client that closes or resets its connection ends
// it, so that its scrape is dropped if it has not started yet. Bytes of a
// next request end the watch: they wait in the socket for their turn.
void Connection::watchPeer() {
  socket_.async_wait(
      asio::ip::tcp::socket::wait_read,
      [self = shared_from_this()](beast::error_code ec) { self->onPeerReadable(ec); });
}

void Connection::onPeerReadable(beast::error_code ec) {
  if (closed_ || phase_ != Phase::Busy) return;
  if (ec) return Close();
  char byte = 0;
  const ssize_t peeked = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (peeked == 0 || (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    Close();
  }
}

void Connection::respond(std::shared_ptr<Request> request) {
  if (closed_) return;
  auto outgoing = std::make_shared<Outgoing>();
  const HttpAnswer& answer = outgoing->answer = request->writer.TakeAnswer();
  auto& response = outgoing->response;
  response.version(version_);
  response.result(answer.status);
  for (const auto& [name, value] : answer.headers) response.set(name, value);
  if (StatusAllowsBody(answer.status)) {
    const std::string_view body = answer.Body();
    response.body() = {body.data(), body.size()};
  }
  response.keep_alive(keepAlive_ && !context_.manager.Draining());
  response.prepare_payload();
  if (request->method == "HEAD") outgoing->headerOnly.emplace(response);
  outgoing->request = std::move(request);
  send(std::move(outgoing));
}

void Connection::refuse(unsigned status, std::string_view text) {
  auto request = std::make_shared<Request>();
  for (const auto& [name, value] : context_.refusalHeaders) request->writer.SetHeader(name, value);
  WriteRefusal(request->writer, text, status);
  keepAlive_ = false;
  version_ = 11;
  respond(std::move(request));
}

void Connection::send(std::shared_ptr<Outgoing> outgoing) {
  phase_ = Phase::Writing;
  // A client that stops reading may not keep the answer here for ever.
  armTimer(context_.limits.idleTimeout);
  auto done = [self = shared_from_this(), outgoing](beast::error_code ec, std::size_t) {
    self->onWritten(ec, outgoing);
  };
  onStream([&](auto& stream) {
    if (outgoing->headerOnly) {
      bhttp::async_write_header(stream, *outgoing->headerOnly, std::move(done));
    } else {
      bhttp::async_write(stream, outgoing->response, std::move(done));
    }
  });
}

void Connection::onWritten(beast::error_code ec, const std::shared_ptr<Outgoing>& outgoing) {
  if (ec) {
    if (outgoing->request && !closed_) outgoing->request->writer.WriteFailed(ToError(ec));
    Close();
    return;
  }
  if (closed_ || !outgoing->response.keep_alive() || context_.manager.Draining()) {
    Close();
    return;
  }
  waitForRequest(context_.limits.idleTimeout);
}

}  // namespace quillmon::http
