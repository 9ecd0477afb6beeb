#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/web_config.h"

namespace quillmon::http {

// The names the web configuration file uses, which are Go's crypto/tls names,
// turned into what OpenSSL takes. Each returns nullopt for a name it does not
// know.

// "NoClientCert" ... "RequireAndVerifyClientCert"; empty is NoClientCert.
std::optional<ClientAuthType> ClientAuthTypeByName(std::string_view name);
std::string_view ClientAuthTypeName(ClientAuthType type);
// "TLS10" ... "TLS13" to TLS1_VERSION ... TLS1_3_VERSION.
std::optional<int> TlsVersionByName(std::string_view name);
// "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256" to "ECDHE-RSA-AES128-GCM-SHA256".
// The TLS 1.3 suites are known but map to an empty text: TLS 1.3 always
// offers all three.
std::optional<std::string> CipherSuiteByName(std::string_view name);
// "CurveP256", "CurveP384", "CurveP521", "X25519" to OpenSSL group names.
std::optional<std::string> CurveByName(std::string_view name);

}  // namespace quillmon::http
