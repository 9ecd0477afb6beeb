/*
 * Makes and inspects the credentials that TLS tests need: certificates through the openssl
 * command, names through libcrypto, password hashes through libcrypt. Failures come back as false
 * or an empty string.
 */
#include "support/tls_files.h"

#include <crypt.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmon::testing {

bool HaveOpensslCli() {
  return std::system("openssl version >/dev/null 2>&1") == 0;
}

bool MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               std::string_view commonName) {
  // The name and paths stand inside single quotes in a shell command, so they must not contain a
  // single quote.
  const std::string command = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
      "-subj '/CN={}' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1' "
      "-keyout '{}' -out '{}' >/dev/null 2>&1",
      commonName, keyPath, certPath);
  return std::system(command.c_str()) == 0;
}

std::string CommonNameOf(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  // The PEM reader skips text ahead of the first BEGIN line, so the whole output of a command can
  // be passed in. The BIO reads the string's own memory, which has to outlive it.
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return {};
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
  return name;
}

std::string BcryptHashOf(std::string_view password, int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // With no random bytes given, libcrypt draws its own, so the same password hashes differently on
  // each call.
  if (::crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const std::string phrase(password);
  const char* hash = ::crypt_r(phrase.c_str(), salt, data.get());
  return hash != nullptr ? hash : "";
}

}  // namespace quillmon::testing
