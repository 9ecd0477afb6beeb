#include "http/tls_handshake.h"

#include <openssl/err.h>

#include <utility>

namespace quillmon::http {
namespace {

// The longest record a peer may send: 2^14 bytes of data and the most that
// encryption adds to them.
constexpr std::size_t kMaxRecordBody = 16384 + 2048;

std::string OpenSslFailure() {
  unsigned long last = 0;
  while (const unsigned long code = ERR_get_error()) last = code;
  const char* reason = last != 0 ? ERR_reason_error_string(last) : nullptr;
  return reason != nullptr ? reason : "the connection failed";
}

}  // namespace

TlsHandshake::TlsHandshake(std::shared_ptr<TlsContextFactory::Context> context)
    : context_(std::move(context)) {}

std::size_t TlsHandshake::RecordLength(std::string_view header) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(header[i]); };
  // change_cipher_spec, alert, handshake or application_data, version 3.x
  if (header.size() < kHeaderLength || byte(0) < 20 || byte(0) > 23 || byte(1) != 3) return 0;
  const std::size_t body = (std::size_t{byte(3)} << 8) | byte(4);
  if (body == 0 || body > kMaxRecordBody) return 0;
  return kHeaderLength + body;
}

TlsHandshake::Step TlsHandshake::Feed(std::string_view record) {
  Step step;
  ERR_clear_error();
  if (!ssl_) {
    ssl_.reset(SSL_new(context_->native_handle()));
    input_ = BIO_new(BIO_s_mem());
    output_ = BIO_new(BIO_s_mem());
    if (!ssl_ || input_ == nullptr || output_ == nullptr) {
      BIO_free(input_);
      BIO_free(output_);
      input_ = output_ = nullptr;
      step.state = State::Failed;
      step.failure = "out of memory";
      return step;
    }
    // An empty input asks for more rather than ending the stream.
    BIO_set_mem_eof_return(input_, -1);
    SSL_set_bio(ssl_.get(), input_, output_);
    SSL_set_mode(ssl_.get(), SSL_MODE_RELEASE_BUFFERS);
    SSL_set_accept_state(ssl_.get());
  }
  BIO_write(input_, record.data(), static_cast<int>(record.size()));
  const int result = SSL_do_handshake(ssl_.get());
  const int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
  char* bytes = nullptr;
  const long pending = BIO_get_mem_data(output_, &bytes);
  if (pending > 0) step.output.assign(bytes, static_cast<std::size_t>(pending));
  (void)BIO_reset(output_);
  if (result == 1) {
    step.state = State::Done;
  } else if (error == SSL_ERROR_WANT_READ && RecordLength(record) != 0) {
    step.state = State::NeedsRecord;
    // Whole records are fed, so nothing waits in the record buffers until
    // the client's next flight, which may never come.
    SSL_free_buffers(ssl_.get());
  } else if (error == SSL_ERROR_WANT_READ) {
    // Bytes that begin no record, and OpenSSL has not refused them yet (an
    // SSLv2 hello): nothing a client of this server sends.
    step.state = State::Failed;
    step.failure = "not a TLS record";
  } else {
    step.state = State::Failed;
    const unsigned long code = ERR_peek_last_error();
    step.plainHttp = ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) == SSL_R_HTTP_REQUEST;
    step.failure = OpenSslFailure();
  }
  return step;
}

UniqueSsl TlsHandshake::Release() {
  if (ssl_) {
    // The memory buffers go with their BIOs; the stream brings its own.
    SSL_set_bio(ssl_.get(), nullptr, nullptr);
    input_ = output_ = nullptr;
  }
  return std::move(ssl_);
}

}  // namespace quillmon::http
