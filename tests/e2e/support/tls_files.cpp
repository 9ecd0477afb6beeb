/*
 * Makes certificates, keys and password hashes for TLS and basic auth tests, and reads the name
 * back out of a certificate. One maker runs the openssl command, which HaveOpensslCli checks for;
 * the other calls the OpenSSL library so that it can set exact validity times. Failures come back
 * as false or an empty string.
 */
#include "support/tls_files.h"

#include <crypt.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fmt/format.h>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quillmon::testing {

// A shell that cannot find the command exits with a status other than 0, so a missing openssl
// gives false as well.
bool HaveOpensslCli() {
  return std::system("openssl version >/dev/null 2>&1") == 0;
}

bool MakeSelfSignedCertificate(const std::string& certPath, const std::string& keyPath,
                               std::string_view commonName) {
  const std::string command = fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
      "-subj '/CN={}' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1' "
      "-keyout '{}' -out '{}' >/dev/null 2>&1",
      commonName, keyPath, certPath);
  return std::system(command.c_str()) == 0;
}

bool MakeCertificateValidBetween(const std::string& certPath, const std::string& keyPath,
                                 std::string_view commonName, std::time_t notBefore,
                                 std::time_t notAfter) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  if (!key || !cert) return false;
  // The copy guarantees the terminating NUL that the length of -1 below relies on; a string_view
  // does not.
  const std::string name(commonName);
  X509_NAME* subject = X509_get_subject_name(cert.get());
  // The chain stops at the first failure. Version 2 means X.509 v3, as the field counts from zero.
  // Using the subject as issuer makes the certificate self-signed, and signing comes last because
  // the signature covers all fields set before it. X509_sign returns the signature's size, hence
  // the comparison with 0.
  bool made = X509_set_version(cert.get(), 2) == 1 &&
              ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
              X509_time_adj_ex(X509_getm_notBefore(cert.get()), 0, 0, &notBefore) != nullptr &&
              X509_time_adj_ex(X509_getm_notAfter(cert.get()), 0, 0, &notAfter) != nullptr &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                                         -1, 0) == 1 &&
              X509_set_issuer_name(cert.get(), subject) == 1 &&
              X509_set_pubkey(cert.get(), key.get()) == 1 &&
              X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
  std::unique_ptr<BIO, decltype(&BIO_free)> certOut(BIO_new_file(certPath.c_str(), "w"), BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyOut(BIO_new_file(keyPath.c_str(), "w"), BIO_free);
  made =
      made && certOut && keyOut && PEM_write_bio_X509(certOut.get(), cert.get()) == 1 &&
      PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return made;
}

std::string CommonNameOf(const std::string& pem) {
  // The BIO reads the string's memory without copying it, so pem has to outlive it. Text ahead of
  // the BEGIN line is skipped, which lets callers pass whole s_client output.
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!cert) return {};
  // Stays empty when the subject has no common name; a longer one is cut to 255 characters.
  char name[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, name, sizeof name);
  return name;
}

std::string BcryptHashOf(std::string_view password, int cost) {
  char salt[CRYPT_GENSALT_OUTPUT_SIZE] = {};
  // Without random bytes passed in, libcrypt draws its own, so hashing one password twice gives
  // different strings. The cost is a power of two: 5 means 32 rounds.
  if (::crypt_gensalt_rn("$2b$", cost, nullptr, 0, salt, sizeof salt) == nullptr) return {};
  auto data = std::make_unique<crypt_data>();
  // crypt_r requires its state to be zeroed before first use.
  std::memset(data.get(), 0, sizeof(crypt_data));
  const std::string phrase(password);
  const char* hash = ::crypt_r(phrase.c_str(), salt, data.get());
  return hash != nullptr ? hash : "";
}

}  // namespace quillmon::testing
