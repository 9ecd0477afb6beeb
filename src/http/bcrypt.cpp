/*
 * Verifies passwords against bcrypt hashes through the system's crypt_r. BcryptMatches first
 * rejects hashes of the wrong form or cost, so that crypt_r sees only bcrypt settings within the
 * allowed range.
 */
#include "http/bcrypt.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cstring>
#include <memory>

namespace quillmon::http {
namespace {

constexpr std::size_t kHashLength = 60;  // "$2b$10$" and 53 characters

bool IsBcryptBase64(char c) {
  return c == '.' || c == '/' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
         (c >= '0' && c <= '9');
}

}  // namespace

bool IsBcryptHash(std::string_view hash) {
  if (hash.size() != kHashLength) return false;
  if (!hash.starts_with("$2a$") && !hash.starts_with("$2b$") && !hash.starts_with("$2y$")) {
    return false;
  }
  const char tens = hash[4];
  const char ones = hash[5];
  if (tens < '0' || tens > '9' || ones < '0' || ones > '9' || hash[6] != '$') return false;
  for (char c : hash.substr(7)) {
    if (!IsBcryptBase64(c)) return false;
  }
  return true;
}

// Reads the digits at fixed positions without checking them, so IsBcryptHash must have accepted
// the hash: "$2b$12$" gives 1 * 10 + 2 = 12.
int BcryptCost(std::string_view hash) {
  return (hash[4] - '0') * 10 + (hash[5] - '0');
}

bool BcryptMatches(std::string_view password, const std::string& hash) {
  // crypt_r reads a C string: a password with a NUL in it would be checked
  // cut short.
  if (password.find('\0') != std::string_view::npos || !IsBcryptHash(hash)) return false;
  if (const int cost = BcryptCost(hash); cost < kMinBcryptCost || cost > kMaxBcryptCost) {
    return false;
  }
  const std::string phrase(password);
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // The stored hash doubles as the setting: crypt_r takes the variant, cost and salt from its
  // start, so the right password reproduces the whole string. The length check keeps the
  // comparison below within the result.
  const char* computed = ::crypt_r(phrase.c_str(), hash.c_str(), data.get());
  if (computed == nullptr || std::strlen(computed) != hash.size()) return false;
  return CRYPTO_memcmp(computed, hash.data(), hash.size()) == 0;
}

}  // namespace quillmon::http
