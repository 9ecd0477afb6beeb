/*
 * Checks a server-side TLS handshake that is fed records as strings and returns its answers as
 * strings, with no socket involved. Client plays the other side over memory BIOs: its Step takes
 * the server's output and gives the bytes to send next, Records cuts those with RecordLength, and
 * Feed takes them one at a time until the state is Done. After that, Release hands over the
 * session, which must be able to carry data. Further tests cover the record header alone and input
 * that must fail on the first Feed.
 */
#include "http/tls_handshake.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/tls_files.h"

namespace quillmon::http {
namespace {

using namespace std::string_literals;

// A header is five bytes: type, two version bytes and a big-endian body length. The result counts
// the header too, so 02 00 gives 5 + 512 = 517, and 0 means "not a record". The s suffix keeps the
// zero bytes inside the literals.
TEST(TlsHandshakeTest, RecordLengthReadsOnlyHeadersOfTlsRecords) {
  const struct {
    std::string header;
    std::size_t length;
  } cases[] = {
      {"\x16\x03\x01\x02\x00"s, 5 + 512},    // a ClientHello's record
      {"\x14\x03\x03\x00\x01"s, 6},          // change_cipher_spec
      {"\x15\x03\x03\x00\x02"s, 7},          // alert
      {"\x17\x03\x03\x48\x00"s, 5 + 18432},  // the longest record
      {"\x17\x03\x03\x48\x01"s, 0},          // one byte longer
      {"\x16\x03\x01\x00\x00"s, 0},          // empty
      {"\x18\x03\x03\x00\x10"s, 0},          // no such type
      {"\x16\x02\x00\x00\x10"s, 0},          // SSL 2
      {"GET /"s, 0},
      {"\x16\x03\x01\x02"s, 0},  // too short to tell
  };
  for (const auto& c : cases) EXPECT_EQ(TlsHandshake::RecordLength(c.header), c.length);
}

// The records of `bytes`, which must hold whole ones only.
std::vector<std::string> Records(const std::string& bytes) {
  std::vector<std::string> records;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = TlsHandshake::RecordLength(bytes.substr(at, 5));
    // Not an ASSERT, because that cannot be used in a function that returns a value.
    EXPECT_NE(length, 0u) << "not a record at " << at;
    // A length of 0 would leave `at` where it is and loop forever.
    if (length == 0) break;
    records.push_back(bytes.substr(at, length));
    at += length;
  }
  return records;
}

// A client SSL over memory BIOs.
struct Client {
  explicit Client(SSL_CTX* context) : ssl(SSL_new(context)) {
    // SSL_set_bio takes over one reference to each BIO. The extra references taken next are the
    // Client's own, so it can go on using the BIOs directly and has to free them itself.
    SSL_set_bio(ssl, fromServer, toServer);
    BIO_up_ref(toServer);
    BIO_up_ref(fromServer);
    SSL_set_connect_state(ssl);
  }
  ~Client() {
    SSL_free(ssl);
    BIO_free(toServer);
    BIO_free(fromServer);
  }
  // Runs the handshake as far as it goes; what it sent.
  std::string Step(const std::string& received) {
    // On the first call `received` is empty, and the handshake starts by producing the
    // ClientHello.
    BIO_write(fromServer, received.data(), static_cast<int>(received.size()));
    // The result is ignored on purpose: stopping for lack of input is the normal case, and once
    // the handshake is finished the call does nothing more.
    SSL_do_handshake(ssl);
    ERR_clear_error();
    std::string sent(static_cast<std::size_t>(BIO_ctrl_pending(toServer)), '\0');
    // Empties the BIO, so each Step returns new bytes only.
    BIO_read(toServer, sent.data(), static_cast<int>(sent.size()));
    return sent;
  }

  BIO* toServer = BIO_new(BIO_s_mem());
  BIO* fromServer = BIO_new(BIO_s_mem());
  SSL* ssl;
};

class TlsHandshakeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An hour on either side of now keeps the certificate within its dates for the whole test.
    const std::time_t now = std::time(nullptr);
    ASSERT_TRUE(testing::MakeCertificateValidBetween(dir_.Path("c.crt"), dir_.Path("c.key"),
                                                     "server", now - 3600, now + 3600));
    TlsServerConfig config;
    config.certFile = dir_.Path("c.crt");
    config.keyFile = dir_.Path("c.key");
    auto context = TlsContextFactory::Build(config);
    ASSERT_TRUE(context.has_value()) << context.error().Message();
    server_ = *context;
    client_ = SSL_CTX_new(TLS_client_method());
  }
  // Runs even when SetUp stopped early; client_ is then null, which SSL_CTX_free accepts.
  void TearDown() override { SSL_CTX_free(client_); }

  testing::FixtureTree dir_;
  std::shared_ptr<TlsContextFactory::Context> server_;
  SSL_CTX* client_ = nullptr;
};

TEST_F(TlsHandshakeServerTest, FinishesWhenFedTheClientsRecordsOneByOne) {
  for (const int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    // Must come before the Client is made, because SSL_new copies the limit from the context at
    // that moment.
    SSL_CTX_set_max_proto_version(client_, version);
    Client client(client_);
    TlsHandshake handshake(server_);
    std::string toClient;
    TlsHandshake::State state = TlsHandshake::State::NeedsRecord;
    // The bound ends the test if the two sides stop making progress.
    for (int flight = 0; flight < 4 && state != TlsHandshake::State::Done; ++flight) {
      const auto records = Records(client.Step(toClient));
      toClient.clear();
      for (const std::string& record : records) {
        // The handshake must still be asking for input while records are left; reaching Done with
        // one unread is a failure.
        ASSERT_EQ(state, TlsHandshake::State::NeedsRecord);
        TlsHandshake::Step step = handshake.Feed(record);
        ASSERT_NE(step.state, TlsHandshake::State::Failed) << step.failure;
        state = step.state;
        toClient += step.output;
      }
    }
    ASSERT_EQ(state, TlsHandshake::State::Done);
    // In TLS 1.2 the server sends the last message, so the client cannot finish before it has read
    // this output.
    client.Step(toClient);
    EXPECT_EQ(SSL_is_init_finished(client.ssl), 1);

    // The session carries data once given BIOs of its own, as the stream
    // gives it.
    UniqueSsl session = handshake.Release();
    ASSERT_TRUE(session);
    EXPECT_EQ(SSL_get_rbio(session.get()), nullptr);
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    // The session owns both BIOs from here on, so they are not freed separately.
    SSL_set_bio(session.get(), in, out);
    ASSERT_EQ(SSL_write(client.ssl, "ping", 4), 4);
    // Step has drained toServer, so what is pending now is just the encrypted "ping", longer than
    // its 4 bytes of text.
    std::string wire(static_cast<std::size_t>(BIO_ctrl_pending(client.toServer)), '\0');
    BIO_read(client.toServer, wire.data(), static_cast<int>(wire.size()));
    BIO_write(in, wire.data(), static_cast<int>(wire.size()));
    char got[8] = {};
    // Decrypting this shows that keys and record counters survived the release and the change of
    // BIOs.
    EXPECT_EQ(SSL_read(session.get(), got, sizeof got), 4);
    EXPECT_EQ(std::string(got, 4), "ping");
    ERR_clear_error();
  }
}

TEST_F(TlsHandshakeServerTest, BytesThatAreNoTlsFailAtOnce) {
  // The bytes go to Feed unsplit. The last two are well-framed records, of 5 + 5 and 5 + 2 bytes,
  // so a check of the header alone would let them through; they have to fail on type or content.
  // plainHttp is expected for the HTTP request lines, even one as short as "POST /".
  const struct {
    std::string bytes;
    bool plainHttp;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\n"s, true},     {"POST /"s, true},
      {"\x80\x2e\x01\x00\x02"s, false},          // an SSLv2 hello
      {"\x16\x03\x01\x00\x05hello"s, false},     // a record that is no hello
      {"\x15\x03\x03\x00\x02\x02\x28"s, false},  // an alert
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // A new handshake for each case, so no failure carries over to the next.
    TlsHandshake handshake(server_);
    const TlsHandshake::Step step = handshake.Feed(c.bytes);
    EXPECT_EQ(step.state, TlsHandshake::State::Failed);
    EXPECT_EQ(step.plainHttp, c.plainHttp);
    EXPECT_FALSE(step.failure.empty());
  }
}

}  // namespace
}  // namespace quillmon::http
