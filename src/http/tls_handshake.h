#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>
#include <string_view>

#include "http/tls_context_factory.h"

namespace quillmon::http {

// SSL objects are freed with SSL_free, however many owners share them.
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using UniqueSsl = std::unique_ptr<SSL, SslFree>;

// The server side of one TLS handshake, run on whatever thread calls Feed
// (one at a time), over bytes the caller reads from and writes to the
// socket: so the signature a handshake costs (milliseconds with an RSA-4096
// key) never runs on the I/O thread. The SSL object is made with the first
// bytes, so a connection that never sends a whole record costs none of it.
class TlsHandshake {
 public:
  enum class State { NeedsRecord, Done, Failed };
  struct Step {
    State state = State::NeedsRecord;
    std::string output;      // to send to the client, also after a failure (an alert)
    bool plainHttp = false;  // Failed: the client spoke plain HTTP
    std::string failure;     // Failed: OpenSSL's reason
  };

  explicit TlsHandshake(std::shared_ptr<TlsContextFactory::Context> context);

  // Takes the next TLS record of the client's whole (or, when the bytes
  // cannot begin a record, just those, which then fail the handshake) and
  // runs the handshake as far as it goes. Bytes beyond the record would be
  // read past the handshake's end.
  Step Feed(std::string_view record);

  // Once Done: the established session, without its memory buffers, for
  // the stream that carries requests.
  UniqueSsl Release();

  // The length of a whole record whose 5-byte header `header` begins, or 0
  // when these bytes cannot begin a TLS record.
  static std::size_t RecordLength(std::string_view header);
  static constexpr std::size_t kHeaderLength = 5;

 private:
  std::shared_ptr<TlsContextFactory::Context> context_;
  UniqueSsl ssl_;
  BIO* input_ = nullptr;   // owned by ssl_
  BIO* output_ = nullptr;  // owned by ssl_
};

}  // namespace quillmon::http
