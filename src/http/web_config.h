#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quillmon::http {

// How the TLS listener treats client certificates, named as in the
// exporters' web configuration file.
enum class ClientAuthType {
  NoClientCert,
  RequestClientCert,
  RequireAnyClientCert,
  VerifyClientCertIfGiven,
  RequireAndVerifyClientCert,
};

// The "tls_server_config" section. Versions are OpenSSL protocol numbers;
// cipher suites and curves are already OpenSSL names.
struct TlsServerConfig {
  std::string certFile;
  std::string keyFile;
  ClientAuthType clientAuth = ClientAuthType::NoClientCert;
  std::string clientCaFile;
  int minVersion = 0;  // 0: the default, TLS 1.2
  int maxVersion = 0;  // 0: the default, TLS 1.3
  std::vector<std::string> cipherSuites;
  std::vector<std::string> curvePreferences;
  bool preferServerCipherSuites = true;

  // A section that names neither files nor a client policy leaves the
  // listener on plain HTTP.
  bool Enabled() const {
    return !certFile.empty() || !keyFile.empty() || !clientCaFile.empty() ||
           clientAuth != ClientAuthType::NoClientCert;
  }
};

// The whole web configuration file.
struct WebConfig {
  TlsServerConfig tls;
  // "http_server_config" / "headers": added to every answer.
  std::vector<std::pair<std::string, std::string>> headers;
  // "basic_auth_users": user name and bcrypt hash; empty means no
  // authentication.
  std::vector<std::pair<std::string, std::string>> basicAuthUsers;
};

}  // namespace quillmon::http
