/*
 * Checks that certificate, key and CA files become a server SSL_CTX with the right settings, and
 * that a live factory follows those files when they change. Tests of a single configuration call
 * Build or New and then inspect the native context, run Handshake against a client context, or
 * compare the error text. Tests of rotation hold one factory, swap files with Replace and call
 * Current again. The key pairs "first" and "second" are made anew for each test in dir_, and their
 * common names tell which certificate is being served.
 */
#include "http/tls_context_factory.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "http/tls_names.h"
#include "support/fixture_tree.h"
#include "support/tls_files.h"

namespace quillmon::http {
namespace {

// Reads in binary, so the copy Replace makes is exact. A file that cannot be opened gives an empty
// string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The common name of the certificate a context serves.
std::string ServedName(const std::shared_ptr<TlsContextFactory::Context>& context) {
  // The certificate is borrowed from the context and must not be freed here.
  X509* cert = SSL_CTX_get0_certificate(context->native_handle());
  if (cert == nullptr) return {};
  // Zero-filled because a subject without a common name leaves the buffer untouched; the result is
  // then an empty string.
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
  return name;
}

// Runs a TLS handshake between a client context and `server` over a pair of
// memory buffers; true when both ends finish it.
bool Handshake(SSL_CTX* server, SSL_CTX* client) {
  SSL* serverEnd = SSL_new(server);
  SSL* clientEnd = SSL_new(client);
  BIO* serverBio = nullptr;
  BIO* clientBio = nullptr;
  // The pair is cross-connected: what one end writes, the other reads. Size 0 picks OpenSSL's
  // default buffer size.
  BIO_new_bio_pair(&serverBio, 0, &clientBio, 0);
  // Each end reads and writes through the same BIO. SSL_set_bio takes over the reference, so
  // SSL_free releases the BIO as well and nothing else may free it.
  SSL_set_bio(serverEnd, serverBio, serverBio);
  SSL_set_bio(clientEnd, clientBio, clientBio);
  SSL_set_accept_state(serverEnd);
  SSL_set_connect_state(clientEnd);
  bool serverDone = false;
  bool clientDone = false;
  bool failed = false;
  // Moves one end as far as the bytes at hand allow. Wanting to read or write just means it is the
  // other end's turn; any other error sets `failed`, which stops both ends.
  const auto step = [&failed](SSL* end, bool& done) {
    if (done || failed) return;
    const int result = SSL_do_handshake(end);
    if (result == 1) {
      done = true;
      return;
    }
    // Has to follow the handshake call directly, since it judges that call's result together with
    // OpenSSL's error queue.
    const int error = SSL_get_error(end, result);
    failed = error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE;
  };
  // The client goes first because the server has nothing to answer before the ClientHello. The
  // limit of 20 rounds ends the loop if both ends keep waiting for each other.
  for (int round = 0; round < 20 && !failed && !(serverDone && clientDone); ++round) {
    step(clientEnd, clientDone);
    step(serverEnd, serverDone);
  }
  // A TLS 1.3 server checks the client's certificate after the client has
  // finished; let it read that flight.
  if (clientDone && serverDone) {
    char byte = 0;
    SSL_read(serverEnd, &byte, 1);
  }
  // Both flags are needed: a TLS 1.3 client can be done before the server has looked at its
  // certificate, so on a refusal clientDone may be true while serverDone is still false.
  const bool accepted = serverDone && clientDone && !failed;
  SSL_free(serverEnd);
  SSL_free(clientEnd);
  // A refused handshake leaves entries in the thread's error queue, and SSL_get_error would
  // misread the next handshake's result because of them.
  ERR_clear_error();
  return accepted;
}

// Two certificates with their keys, made by the openssl command: "first"
// and "second".
class TlsContextFactoryTest : public ::testing::Test {
 protected:
  // A skip or a failed assertion here keeps the test body from running, so the tests can take both
  // pairs for granted.
  void SetUp() override {
    if (!testing::HaveOpensslCli()) GTEST_SKIP() << "the openssl command is missing";
    ASSERT_TRUE(testing::MakeSelfSignedCertificate(dir_.Path("first.crt"), dir_.Path("first.key"),
                                                   "first"));
    ASSERT_TRUE(testing::MakeSelfSignedCertificate(dir_.Path("second.crt"), dir_.Path("second.key"),
                                                   "second"));
  }

  // Sets the two paths and leaves all other fields at their defaults. The files need not exist,
  // which the tests of bad files rely on.
  TlsServerConfig Config(std::string_view cert, std::string_view key) const {
    TlsServerConfig config;
    config.certFile = dir_.Path(cert);
    config.keyFile = dir_.Path(key);
    return config;
  }

  // Replaces `to` with the content of `from` the way a rotation tool does:
  // a new file renamed over the old one.
  void Replace(std::string_view from, std::string_view to) const {
    // The copy is made in the same directory, so the rename stays on one file system and swaps the
    // file in a single step. `from` remains and can be rotated in again later.
    dir_.WriteFile("incoming", ReadText(dir_.Path(from)));
    // A failure here returns from Replace, not from the calling test, which carries on with the
    // old file.
    ASSERT_EQ(std::rename(dir_.Path("incoming").c_str(), dir_.Path(to).c_str()), 0);
  }

  testing::FixtureTree dir_;
};

TEST_F(TlsContextFactoryTest, BuildsFromGoodFiles) {
  auto factory = TlsContextFactory::New(Config("first.crt", "first.key"));
  ASSERT_TRUE(factory.has_value()) << factory.error().Message();
  // Held to the end of the test, where it is compared by pointer: the last check wants the very
  // same object, not an equal one built again.
  const auto context = (*factory)->Current();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ServedName(context), "first");
  SSL_CTX* native = context->native_handle();
  // Config sets neither versions nor a client policy, so this and the next checks pin the
  // defaults: TLS 1.2 to 1.3, no client certificate asked for, the server's cipher order
  // preferred.
  EXPECT_EQ(SSL_CTX_get_min_proto_version(native), TLS1_2_VERSION);
  EXPECT_EQ(SSL_CTX_get_max_proto_version(native), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(native), SSL_VERIFY_NONE);
  EXPECT_NE(SSL_CTX_get_options(native) & SSL_OP_CIPHER_SERVER_PREFERENCE, 0u);
  // Unchanged files give the same context.
  EXPECT_EQ((*factory)->Current(), context);
}

TEST_F(TlsContextFactoryTest, ClientPoliciesSetTheVerifyMode) {
  // NoClientCert is left out because a configuration that combines it with the client CA file set
  // below is refused.
  const struct {
    ClientAuthType type;
    int mode;
  } cases[] = {
      {ClientAuthType::RequestClientCert, SSL_VERIFY_PEER},
      {ClientAuthType::RequireAnyClientCert, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
      {ClientAuthType::VerifyClientCertIfGiven, SSL_VERIFY_PEER},
      {ClientAuthType::RequireAndVerifyClientCert,
       SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT},
  };
  for (const auto& c : cases) {
    TlsServerConfig config = Config("first.crt", "first.key");
    config.clientAuth = c.type;
    // "second" is self-signed, so its certificate can serve as the client CA. It is set for the
    // policies that do not verify too, and all four must pass its name on to the client.
    config.clientCaFile = dir_.Path("second.crt");
    auto context = TlsContextFactory::Build(config);
    ASSERT_TRUE(context.has_value()) << context.error().Message();
    SSL_CTX* native = (*context)->native_handle();
    // SSL_VERIFY_PEER asks for a certificate; SSL_VERIFY_FAIL_IF_NO_PEER_CERT also refuses a
    // client that sends none.
    EXPECT_EQ(SSL_CTX_get_verify_mode(native), c.mode);
    // Only the policies that check the certificate use OpenSSL's own check.
    const bool checks = c.type == ClientAuthType::VerifyClientCertIfGiven ||
                        c.type == ClientAuthType::RequireAndVerifyClientCert;
    // The mode alone cannot tell RequestClientCert from VerifyClientCertIfGiven, as both have
    // SSL_VERIFY_PEER. The difference is the callback, which has to be set for the two policies
    // that take any certificate and absent for the two that verify.
    EXPECT_EQ(SSL_CTX_get_verify_callback(native) == nullptr, checks);
    // The client is told which CA to use.
    EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(native)), 1);
  }
}

TEST_F(TlsContextFactoryTest, ClientPoliciesAcceptAndRefuseHandshakes) {
  // "second" is the client CA; "first" is a certificate it did not sign.
  enum class ClientCert { None, Signed, Foreign };
  // Makes a client context. A maxVersion of 0 leaves the library's own upper limit in place.
  const auto client = [&](ClientCert cert, int maxVersion = 0) {
    // A client context does not verify the server by default, so the self-signed server
    // certificate is no obstacle and the client policy decides the outcome.
    auto context = std::shared_ptr<SSL_CTX>(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(context.get(), maxVersion);
    if (cert != ClientCert::None) {
      // "second" counts as signed because it is the CA certificate itself, signed with its own
      // key.
      const std::string name = cert == ClientCert::Signed ? "second" : "first";
      SSL_CTX_use_certificate_file(context.get(), dir_.Path(name + ".crt").c_str(),
                                   SSL_FILETYPE_PEM);
      SSL_CTX_use_PrivateKey_file(context.get(), dir_.Path(name + ".key").c_str(),
                                  SSL_FILETYPE_PEM);
    }
    return context;
  };
  const struct {
    ClientAuthType type;
    ClientCert cert;
    bool accepted;
  } cases[] = {
      {ClientAuthType::NoClientCert, ClientCert::None, true},
      {ClientAuthType::NoClientCert, ClientCert::Foreign, true},
      {ClientAuthType::RequestClientCert, ClientCert::None, true},
      {ClientAuthType::RequestClientCert, ClientCert::Foreign, true},
      {ClientAuthType::RequireAnyClientCert, ClientCert::None, false},
      {ClientAuthType::RequireAnyClientCert, ClientCert::Foreign, true},
      {ClientAuthType::VerifyClientCertIfGiven, ClientCert::None, true},
      {ClientAuthType::VerifyClientCertIfGiven, ClientCert::Foreign, false},
      {ClientAuthType::VerifyClientCertIfGiven, ClientCert::Signed, true},
      {ClientAuthType::RequireAndVerifyClientCert, ClientCert::None, false},
      {ClientAuthType::RequireAndVerifyClientCert, ClientCert::Foreign, false},
      {ClientAuthType::RequireAndVerifyClientCert, ClientCert::Signed, true},
  };
  for (const auto& c : cases) {
    // Both versions are run because the client's certificate is checked at different points:
    // before the client has finished in TLS 1.2, possibly after it in TLS 1.3.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
      // The trace prints numbers: client cert 0 is None, 1 Signed and 2 Foreign; version 771 is
      // TLS 1.2 and 772 is TLS 1.3.
      SCOPED_TRACE(std::string(ClientAuthTypeName(c.type)) + " client cert " +
                   std::to_string(static_cast<int>(c.cert)) + " version " +
                   std::to_string(version));
      TlsServerConfig config = Config("first.crt", "first.key");
      config.clientAuth = c.type;
      // A CA file together with NoClientCert is a configuration error, so Build would fail before
      // any handshake.
      if (c.type != ClientAuthType::NoClientCert) config.clientCaFile = dir_.Path("second.crt");
      auto server = TlsContextFactory::Build(config);
      ASSERT_TRUE(server.has_value()) << server.error().Message();
      // The temporary client context lives until the end of this full expression, so the raw
      // pointer is valid for the whole handshake.
      EXPECT_EQ(Handshake((*server)->native_handle(), client(c.cert, version).get()), c.accepted);
    }
  }

  // A client that stops below the server's minimum version is refused.
  TlsServerConfig config = Config("first.crt", "first.key");
  config.minVersion = TLS1_3_VERSION;
  auto server = TlsContextFactory::Build(config);
  ASSERT_TRUE(server.has_value()) << server.error().Message();
  EXPECT_FALSE(
      Handshake((*server)->native_handle(), client(ClientCert::None, TLS1_2_VERSION).get()));
  // The same server context takes a client without a version limit, which shows that the refusal
  // above came from the version alone.
  EXPECT_TRUE(Handshake((*server)->native_handle(), client(ClientCert::None).get()));
}

TEST_F(TlsContextFactoryTest, BadFilesAreNamedInTheError) {
  dir_.WriteFile("garbage.pem", "not a certificate\n");
  dir_.WriteFile("encrypted.key", "");
  // The key has to be well formed and encrypted, so that the error comes from the encryption and
  // not from damaged content. A result of 0 means the command succeeded.
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 "
                         "-aes128 -pass pass:secret -out '" +
                         dir_.Path("encrypted.key") + "' 2>/dev/null")
                            .c_str()),
            0);
  // `change` is a plain function pointer, so the lambdas in the table cannot capture anything; the
  // fixture's tree reaches them as an argument.
  const auto with = [&](std::string_view cert, std::string_view key,
                        void (*change)(TlsServerConfig&, const testing::FixtureTree&) = nullptr) {
    TlsServerConfig config = Config(cert, key);
    if (change != nullptr) change(config, dir_);
    return config;
  };
  // File names are appended directly to this, so it has to end with a slash.
  const std::string path = dir_.Path("");
  // Messages are compared whole. A file that cannot be opened gives the system's reason with a
  // bare path; one that opens but has unusable content is quoted. Each case spoils one thing and
  // leaves the rest good, so a single check is responsible for the message.
  const struct {
    TlsServerConfig config;
    std::string message;
  } cases[] = {
      {with("none.crt", "first.key"),
       "cert_file: open " + path + "none.crt: no such file or directory"},
      {with("first.crt", "none.key"),
       "key_file: open " + path + "none.key: no such file or directory"},
      {with("garbage.pem", "first.key"),
       "cert_file \"" + path + "garbage.pem\": no PEM certificate found"},
      {with("first.crt", "garbage.pem"),
       "key_file \"" + path + "garbage.pem\": no unencrypted PEM private key found"},
      {with("first.crt", "encrypted.key"),
       "key_file \"" + path + "encrypted.key\": no unencrypted PEM private key found"},
      {with("first.crt", "second.key"),
       "key_file \"" + path + "second.key\" does not match cert_file \"" + path + "first.crt\""},
      {with("first.crt", "first.key", [](TlsServerConfig& c, const auto&) { c.certFile.clear(); }),
       "missing cert_file"},
      {with("first.crt", "first.key", [](TlsServerConfig& c, const auto&) { c.keyFile.clear(); }),
       "missing key_file"},
      {with("first.crt", "first.key",
            [](TlsServerConfig& c, const auto&) {
              // clientCaFile stays empty, which is the fault this case is about.
              c.clientAuth = ClientAuthType::RequireAndVerifyClientCert;
            }),
       "client_auth_type RequireAndVerifyClientCert needs client_ca_file"},
      {with("first.crt", "first.key",
            [](TlsServerConfig& c, const auto& d) { c.clientCaFile = d.Path("second.crt"); }),
       "client_ca_file is set but client_auth_type is NoClientCert"},
      {with("first.crt", "first.key",
            [](TlsServerConfig& c, const auto& d) {
              c.clientAuth = ClientAuthType::RequireAndVerifyClientCert;
              c.clientCaFile = d.Path("garbage.pem");
            }),
       "client_ca_file \"" + path + "garbage.pem\": no PEM certificate found"},
      {with("first.crt", "first.key",
            [](TlsServerConfig& c, const auto&) {
              c.minVersion = TLS1_3_VERSION;
              c.maxVersion = TLS1_2_VERSION;
            }),
       "min_version is above max_version"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // New must report the fault itself, before any connection asks for a context.
    const auto factory = TlsContextFactory::New(c.config);
    ASSERT_FALSE(factory.has_value());
    EXPECT_EQ(factory.error().Message(), c.message);
  }
}

TEST_F(TlsContextFactoryTest, RotatedFilesAreReadOnTheNextConnection) {
  // Served under names of their own, so that "first" and "second" stay intact as sources for the
  // rotations below.
  Replace("first.crt", "served.crt");
  Replace("first.key", "served.key");
  auto factory = TlsContextFactory::New(Config("served.crt", "served.key"));
  ASSERT_TRUE(factory.has_value()) << factory.error().Message();
  // Keeping this pointer also makes the later comparisons sound: while it is held, a new context
  // cannot be given the same address.
  const auto first = (*factory)->Current();
  EXPECT_EQ(ServedName(first), "first");

  // Half a rotation: the new certificate beside the old key does not load,
  // and the last good context stays in use, without a reload per connection.
  Replace("second.crt", "served.crt");
  EXPECT_EQ((*factory)->Current(), first);
  EXPECT_EQ((*factory)->Current(), first);

  // Now certificate and key belong together again, and the next call to Current has to pick them
  // up.
  Replace("second.key", "served.key");
  const auto second = (*factory)->Current();
  EXPECT_NE(second, first);
  EXPECT_EQ(ServedName(second), "second");
  EXPECT_EQ((*factory)->Current(), second);

  // A file that disappears keeps the context too.
  dir_.Remove("served.key");
  EXPECT_EQ((*factory)->Current(), second);
  Replace("second.key", "served.key");
  // Checked by name, not by pointer: whether putting back the same key yields a new context is
  // left open.
  EXPECT_EQ(ServedName((*factory)->Current()), "second");
}

TEST_F(TlsContextFactoryTest, ACertificateOutsideItsDatesIsServedWithAWarningThatGivesThem) {
  constexpr std::time_t kDay = 24 * 60 * 60;
  const std::time_t now = std::time(nullptr);
  // 2001-09-09T01:46:40Z, 1e9 seconds after the epoch, and a day later.
  ASSERT_TRUE(testing::MakeCertificateValidBetween(dir_.Path("old.crt"), dir_.Path("old.key"),
                                                   "old", 1000000000, 1000000000 + kDay));
  // Ten days ahead leaves no chance that the certificate becomes valid while the test runs.
  ASSERT_TRUE(testing::MakeCertificateValidBetween(dir_.Path("future.crt"), dir_.Path("future.key"),
                                                   "future", now + 10 * kDay, now + 20 * kDay));
  Replace("old.crt", "served.crt");
  Replace("old.key", "served.key");
  const std::string served = dir_.Path("served.crt");

  ::testing::internal::CaptureStderr();
  auto factory = TlsContextFactory::New(Config("served.crt", "served.key"));
  // The capture is ended before the assertion below, which could otherwise return with stderr
  // still redirected.
  const std::string atStart = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(factory.has_value()) << factory.error().Message();
  EXPECT_EQ(ServedName((*factory)->Current()), "old");
  // The log line escapes its quotes, so a backslash before each quote is part of the text searched
  // for. The end date is 1000000000 + 86400 seconds.
  EXPECT_NE(atStart.find("TLS certificate \\\"" + served +
                         "\\\" has expired: valid from 2001-09-09T01:46:40Z until "
                         "2001-09-10T01:46:40Z; serving it anyway"),
            std::string::npos)
      << atStart;

  // Rotated in: the next connection gets it, and the log says it is early.
  Replace("future.crt", "served.crt");
  // Both files are in place before Current is called again, so the factory does not get to see a
  // mismatched pair.
  Replace("future.key", "served.key");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ServedName((*factory)->Current()), "future");
  const std::string atRotation = ::testing::internal::GetCapturedStderr();
  // The dates depend on the current time, so the text is matched only up to where they begin.
  EXPECT_NE(atRotation.find("\\\"" + served + "\\\" is not valid yet: valid from "),
            std::string::npos)
      << atRotation;

  // A certificate within its dates is loaded without a word about them.
  Replace("first.crt", "served.crt");
  Replace("first.key", "served.key");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(ServedName((*factory)->Current()), "first");
  // Both warnings contain "valid from", so its absence rules out either of them.
  EXPECT_EQ(::testing::internal::GetCapturedStderr().find("valid from"), std::string::npos);
}

}  // namespace
}  // namespace quillmon::http
