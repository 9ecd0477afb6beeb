/*
 * Translates the TLS names of a web configuration into OpenSSL's values by searching small
 * constant tables, one for each kind of setting. The ByName functions share one exact-match search
 * and pass its nullopt on, so reporting an unknown name is left to the caller. The tables are
 * fixed at compile time, so calls need no locking and no order.
 */
#include "http/tls_names.h"

#include <openssl/tls1.h>

#include <array>
#include <utility>

namespace quillmon::http {
namespace {

// The first row whose name is identical wins; case counts, so "tls12" finds nothing.
template <typename T, std::size_t N>
std::optional<T> Lookup(const std::array<std::pair<std::string_view, T>, N>& table,
                        std::string_view name) {
  for (const auto& [known, value] : table) {
    if (known == name) return value;
  }
  return std::nullopt;
}

// Searched in both directions, so a name or a value listed twice would no longer survive the round
// trip.
constexpr std::array<std::pair<std::string_view, ClientAuthType>, 5> kClientAuthTypes{{
    {"NoClientCert", ClientAuthType::NoClientCert},
    {"RequestClientCert", ClientAuthType::RequestClientCert},
    {"RequireAnyClientCert", ClientAuthType::RequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuthType::VerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuthType::RequireAndVerifyClientCert},
}};

// The row count must match the rows: a larger one adds blank rows, whose empty name matches empty
// input. With 5 here, TlsVersionByName("") would return 0 instead of nullopt.
constexpr std::array<std::pair<std::string_view, int>, 4> kVersions{{
    {"TLS10", TLS1_VERSION},
    {"TLS11", TLS1_1_VERSION},
    {"TLS12", TLS1_2_VERSION},
    {"TLS13", TLS1_3_VERSION},
}};

// The suites Go counts as secure, under both of Go's spellings where it has
// two.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kCipherSuites{{
    {"TLS_AES_128_GCM_SHA256", ""},
    {"TLS_AES_256_GCM_SHA384", ""},
    {"TLS_CHACHA20_POLY1305_SHA256", ""},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA"},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA"},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256"},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kCurves{{
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
}};

}  // namespace

std::optional<ClientAuthType> ClientAuthTypeByName(std::string_view name) {
  // Answered before the search, since no row has an empty name.
  if (name.empty()) return ClientAuthType::NoClientCert;
  return Lookup(kClientAuthTypes, name);
}

// The view points at a string literal and stays valid; a value without a row gives an empty view.
std::string_view ClientAuthTypeName(ClientAuthType type) {
  for (const auto& [name, value] : kClientAuthTypes) {
    if (value == type) return name;
  }
  return "";
}

std::optional<int> TlsVersionByName(std::string_view name) {
  return Lookup(kVersions, name);
}

std::optional<std::string> CipherSuiteByName(std::string_view name) {
  // This tests for a found row, not for text: "TLS_AES_128_GCM_SHA256" gives an optional that
  // holds an empty string, an unknown suite gives nullopt.
  if (auto suite = Lookup(kCipherSuites, name)) return std::string(*suite);
  return std::nullopt;
}

std::optional<std::string> CurveByName(std::string_view name) {
  if (auto curve = Lookup(kCurves, name)) return std::string(*curve);
  return std::nullopt;
}

}  // namespace quillmon::http
