/*
 * Turns a TLS server configuration into an OpenSSL context and renews it when its files change.
 * Build checks the settings, loads the certificate chain, key and client CAs into a new context,
 * and stops at the first error. New makes the first context; Current, under a lock, compares the
 * files' stamps with those last loaded and those that last failed, and rebuilds only when they
 * match neither. A failed rebuild leaves the previous context in use.
 */
#include "http/tls_context_factory.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <ctime>

#include "http/openssl_library.h"
#include "http/tls_names.h"
#include "log/logger.h"
#include "util/file_read.h"
#include "util/go_quote.h"

namespace quillmon::http {
namespace {

using Context = TlsContextFactory::Context;

// The reason OpenSSL gave for its last failure; empties its error queue.
std::string OpenSslReason() {
  // The queue hands out its oldest entry first, so the code kept at the end is the most recent
  // one.
  unsigned long last = 0;
  while (const unsigned long code = ERR_get_error()) last = code;
  // Null for a code without a text, as for an empty queue, which gives "unknown error".
  const char* reason = last != 0 ? ERR_reason_error_string(last) : nullptr;
  return reason != nullptr ? reason : "unknown error";
}

// This deleter and the two after it let unique_ptr free OpenSSL objects on every early return.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;
using UniqueX509 = std::unique_ptr<X509, X509Free>;

// The BIO reads the string's bytes in place, so `bytes` must outlive it.
UniqueBio MemoryBio(const std::string& bytes) {
  return UniqueBio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// A key protected by a pass phrase has no one to ask for it: fail instead of
// prompting on the terminal.
int NoPassphrase(char*, int, int, void*) {
  return 0;
}

// Accepts whatever certificate the client sends, for the policies that ask
// for one without checking it.
int AcceptAnyCertificate(int, X509_STORE_CTX*) {
  // The ignored first argument tells whether OpenSSL's own check passed; returning 1 lets the
  // handshake go on either way.
  return 1;
}

Error FileError(std::string_view key, const std::string& path, std::string_view problem) {
  return Error(fmt::format("{} {}: {}", key, GoQuote(path), problem));
}

// The PEM certificates of `bytes`, in order.
std::vector<UniqueX509> ReadCertificates(const std::string& bytes) {
  std::vector<UniqueX509> certs;
  UniqueBio bio = MemoryBio(bytes);
  // Each certificate read belongs to the caller, so the vector takes it over at once. Blocks of
  // another kind, such as a key in the same file, are skipped by the PEM reader.
  while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, NoPassphrase, nullptr)) {
    certs.emplace_back(cert);
  }
  ERR_clear_error();  // the end of the input reads as a failure
  return certs;
}

// The order in the file matters: the first certificate is the server's own, and the rest are sent
// after it as its chain.
Result<void> UseCertificateChain(SSL_CTX* native, const std::string& path) {
  auto bytes = ReadWhole(path);
  if (!bytes) return Fail(bytes.error().Wrap("cert_file"));
  std::vector<UniqueX509> chain = ReadCertificates(*bytes);
  if (chain.empty()) return Fail(FileError("cert_file", path, "no PEM certificate found"));
  // The context takes its own reference here, so the vector still frees its one. This must precede
  // the loop, because chain certificates are attached to the context's current certificate.
  if (SSL_CTX_use_certificate(native, chain.front().get()) != 1) {
    return Fail(FileError("cert_file", path, OpenSslReason()));
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    // Unlike the call above, this one takes over the caller's reference, but only on success.
    // Hence the release comes after the check: on failure the vector still frees the certificate,
    // and without the release it would be freed twice.
    if (SSL_CTX_add0_chain_cert(native, chain[i].get()) != 1) {
      return Fail(FileError("cert_file", path, OpenSslReason()));
    }
    (void)chain[i].release();  // now owned by the context
  }
  return Ok();
}

Result<void> UsePrivateKey(SSL_CTX* native, const TlsServerConfig& config) {
  auto bytes = ReadWhole(config.keyFile);
  if (!bytes) return Fail(bytes.error().Wrap("key_file"));
  UniqueBio bio = MemoryBio(*bytes);
  std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, NoPassphrase, nullptr));
  if (!key) {
    // The message does not use OpenSSL's reason, so the queue is emptied by hand. SSL_get_error
    // looks at the same thread's queue and could take a leftover entry for a failure of its own.
    ERR_clear_error();
    return Fail(FileError("key_file", config.keyFile, "no unencrypted PEM private key found"));
  }
  // The second call compares the key with the certificate already in the context, so
  // UseCertificateChain has to run first.
  if (SSL_CTX_use_PrivateKey(native, key.get()) != 1 || SSL_CTX_check_private_key(native) != 1) {
    ERR_clear_error();
    return Fail(Error(fmt::format("key_file {} does not match cert_file {}",
                                  GoQuote(config.keyFile), GoQuote(config.certFile))));
  }
  return Ok();
}

Result<void> UseClientCa(SSL_CTX* native, const std::string& path) {
  auto bytes = ReadWhole(path);
  if (!bytes) return Fail(bytes.error().Wrap("client_ca_file"));
  std::vector<UniqueX509> certs = ReadCertificates(*bytes);
  if (certs.empty()) return Fail(FileError("client_ca_file", path, "no PEM certificate found"));
  // The store stays the context's property and is not freed here.
  X509_STORE* store = SSL_CTX_get_cert_store(native);
  for (const auto& cert : certs) {
    // The names tell the client which of its certificates to send.
    if (X509_STORE_add_cert(store, cert.get()) != 1 ||
        SSL_CTX_add_client_CA(native, cert.get()) != 1) {
      return Fail(FileError("client_ca_file", path, OpenSslReason()));
    }
  }
  return Ok();
}

// Each type answers two questions. FAIL_IF_NO_PEER_CERT decides whether a client without a
// certificate is turned away; the callback decides whether one that is sent must pass, as a null
// callback leaves OpenSSL's own verdict in force.
void SetClientAuth(SSL_CTX* native, ClientAuthType type) {
  switch (type) {
    case ClientAuthType::NoClientCert:
      SSL_CTX_set_verify(native, SSL_VERIFY_NONE, nullptr);
      break;
    case ClientAuthType::RequestClientCert:
      SSL_CTX_set_verify(native, SSL_VERIFY_PEER, AcceptAnyCertificate);
      break;
    case ClientAuthType::RequireAnyClientCert:
      SSL_CTX_set_verify(native, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                         AcceptAnyCertificate);
      break;
    case ClientAuthType::VerifyClientCertIfGiven:
      SSL_CTX_set_verify(native, SSL_VERIFY_PEER, nullptr);
      break;
    case ClientAuthType::RequireAndVerifyClientCert:
      SSL_CTX_set_verify(native, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
      break;
  }
}

// The types that accept any certificate are left out, as they need no CA to check against.
bool VerifiesClients(ClientAuthType type) {
  return type == ClientAuthType::VerifyClientCertIfGiven ||
         type == ClientAuthType::RequireAndVerifyClientCert;
}

Result<void> CheckConsistency(const TlsServerConfig& config) {
  if (config.certFile.empty()) return Fail(Error("missing cert_file"));
  if (config.keyFile.empty()) return Fail(Error("missing key_file"));
  if (VerifiesClients(config.clientAuth) && config.clientCaFile.empty()) {
    return Fail(Error(fmt::format("client_auth_type {} needs client_ca_file",
                                  ClientAuthTypeName(config.clientAuth))));
  }
  // A CA file is still allowed with the types that accept any certificate, where its names guide
  // the client's choice.
  if (!config.clientCaFile.empty() && config.clientAuth == ClientAuthType::NoClientCert) {
    return Fail(Error("client_ca_file is set but client_auth_type is NoClientCert"));
  }
  // A version of 0 means unset and takes the same default as in Build; the two places must agree.
  // With only a maximum of TLS 1.1 set, the minimum becomes TLS 1.2 and the pair is refused.
  const int min = config.minVersion != 0 ? config.minVersion : TLS1_2_VERSION;
  const int max = config.maxVersion != 0 ? config.maxVersion : TLS1_3_VERSION;
  if (min > max) return Fail(Error("min_version is above max_version"));
  return Ok();
}

// An ASN.1 time as "2027-01-04T07:47:56Z".
std::string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  // The null test is needed because ASN1_TIME_to_tm would give the current time for a null
  // pointer.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return "an unreadable date";
  // tm_year counts from 1900 and tm_mon from 0, so 127 and 0 print as "2027-01".
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// A certificate outside its validity period is still served: refusing it
// would take the service down the moment it expires. Clients will refuse
// it, though, and the operator should learn why from this log.
void WarnUnlessValidNow(SSL_CTX* native, const std::string& path) {
  X509* cert = SSL_CTX_get0_certificate(native);
  if (cert == nullptr) return;
  const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
  const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
  std::string_view problem;
  // The result is positive for a time still to come and negative for one that has passed. It is 0
  // for a date that cannot be read, which matches neither test and logs nothing.
  if (X509_cmp_current_time(notBefore) > 0) {
    problem = "is not valid yet";
  } else if (X509_cmp_current_time(notAfter) < 0) {
    problem = "has expired";
  } else {
    return;
  }
  log::Warnf("TLS certificate {} {}: valid from {} until {}; serving it anyway", GoQuote(path),
             problem, TimeText(notBefore), TimeText(notAfter));
}

// Gives the colon-separated form OpenSSL's list calls take: "A", "" and "B" become "A:B". If no
// name is left the result is empty, and Build then keeps OpenSSL's defaults.
std::string JoinNonEmpty(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    if (!joined.empty()) joined += ':';
    joined += name;
  }
  return joined;
}

}  // namespace

// Device and inode reveal a file replaced by a rename, even if the new one has the same size and
// time.
bool TlsContextFactory::FileStamp::operator==(const FileStamp& other) const {
  return present == other.present && device == other.device && inode == other.inode &&
         size == other.size && modified.tv_sec == other.modified.tv_sec &&
         modified.tv_nsec == other.modified.tv_nsec;
}

Result<std::shared_ptr<Context>> TlsContextFactory::Build(const TlsServerConfig& config) {
  if (auto consistent = CheckConsistency(config); !consistent) return Fail(consistent.error());
  // Each build starts from a new context, so one that fails half-way leaves the context in use
  // untouched.
  auto context = std::make_shared<Context>(Context::tls_server);
  SSL_CTX* native = context->native_handle();
  SSL_CTX_set_min_proto_version(native,
                                config.minVersion != 0 ? config.minVersion : TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(native,
                                config.maxVersion != 0 ? config.maxVersion : TLS1_3_VERSION);
  SSL_CTX_set_options(native, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  if (config.preferServerCipherSuites) SSL_CTX_set_options(native, SSL_OP_CIPHER_SERVER_PREFERENCE);
  if (const std::string ciphers = JoinNonEmpty(config.cipherSuites); !ciphers.empty()) {
    // This list covers TLS 1.2 and below; OpenSSL sets the TLS 1.3 suites through a separate call,
    // so they keep their defaults.
    if (SSL_CTX_set_cipher_list(native, ciphers.c_str()) != 1) {
      return Fail(Error("cipher_suites: " + OpenSslReason()));
    }
  }
  if (const std::string curves = JoinNonEmpty(config.curvePreferences); !curves.empty()) {
    if (SSL_CTX_set1_groups_list(native, curves.c_str()) != 1) {
      return Fail(Error("curve_preferences: " + OpenSslReason()));
    }
  }
  if (auto used = UseCertificateChain(native, config.certFile); !used) return Fail(used.error());
  if (auto used = UsePrivateKey(native, config); !used) return Fail(used.error());
  if (!config.clientCaFile.empty()) {
    if (auto used = UseClientCa(native, config.clientCaFile); !used) return Fail(used.error());
  }
  SetClientAuth(native, config.clientAuth);
  // Resumed sessions of verified clients need a context name.
  static constexpr unsigned char kSessionContext[] = "quillmon";
  // The length leaves out the terminating zero: 8 bytes, within OpenSSL's limit of 32.
  SSL_CTX_set_session_id_context(native, kSessionContext, sizeof(kSessionContext) - 1);
  WarnUnlessValidNow(native, config.certFile);
  return context;
}

Result<std::unique_ptr<TlsContextFactory>> TlsContextFactory::New(TlsServerConfig config) {
  if (auto loaded = LoadOpenSsl(); !loaded) return Fail(loaded.error());
  // The stamps are taken before reading, so a change made during the read is
  // seen at the next connection.
  TlsContextFactory probe(config, nullptr, {});
  // The probe has no context and serves only to call stampFiles on this configuration.
  std::vector<FileStamp> stamps = probe.stampFiles();
  auto context = Build(config);
  if (!context) return Fail(context.error());
  return std::unique_ptr<TlsContextFactory>(
      new TlsContextFactory(std::move(config), std::move(*context), std::move(stamps)));
}

TlsContextFactory::TlsContextFactory(TlsServerConfig config, std::shared_ptr<Context> context,
                                     std::vector<FileStamp> stamps)
    : config_(std::move(config)), current_(std::move(context)), loaded_(std::move(stamps)) {}

// The list has one stamp per path in a fixed order, so two lists can be compared as a whole. A
// path that is empty or that stat fails on keeps the default stamp.
std::vector<TlsContextFactory::FileStamp> TlsContextFactory::stampFiles() const {
  std::vector<FileStamp> stamps;
  for (const std::string* path : {&config_.certFile, &config_.keyFile, &config_.clientCaFile}) {
    FileStamp stamp;
    struct stat status {};
    // stat follows symbolic links, so pointing a link at another file changes the stamp as well.
    if (!path->empty() && ::stat(path->c_str(), &status) == 0) {
      stamp = {true, status.st_dev, status.st_ino, status.st_size, status.st_mtim};
    }
    stamps.push_back(stamp);
  }
  return stamps;
}

std::shared_ptr<Context> TlsContextFactory::Current() {
  // Held through the rebuild too, so that one caller reloads changed files while others wait for
  // the outcome.
  std::lock_guard lock(mu_);
  std::vector<FileStamp> stamps = stampFiles();
  // Remembering the failed stamps avoids a new attempt and warning at each call. If the
  // certificate is replaced before its key, the first build fails on the mismatch and its stamps
  // are kept; once the key is written the stamps match neither list, and the files are tried
  // again.
  if (stamps == loaded_ || stamps == failed_) return current_;
  auto context = Build(config_);
  if (!context) {
    log::Warnf("TLS certificate reload failed, serving the previous one: {}",
               context.error().Message());
    failed_ = std::move(stamps);
    return current_;
  }
  log::Infof("TLS certificate reloaded from {}", config_.certFile);
  // Whoever still holds the previous context keeps it alive through the shared pointer.
  current_ = std::move(*context);
  // These stamps were taken before the build, so a change made during it shows at the next call.
  loaded_ = std::move(stamps);
  // Files that come back with the stamps of an earlier failure are then tried afresh.
  failed_.clear();
  return current_;
}

}  // namespace quillmon::http
