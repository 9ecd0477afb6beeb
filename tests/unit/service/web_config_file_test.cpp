#include "service/web_config_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/tls1.h>

#include <string>

#include "service/config_file.h"
#include "support/fixture_tree.h"

namespace quillmon::service {
namespace {

// Used double-quoted, single-quoted and bare in the YAML below. The three forms must be read as
// the same text, although the value is full of dollar signs, slashes and dots.
constexpr std::string_view kHash = "$2b$12$pOHVzS0phOCgI5.g4mfUGOLvjnIUjeghJ2fWJ/2DHFONdNgX8gvra";

TEST(WebConfigFileTest, ReadsEverySection) {
  const std::string yaml = std::string(R"(
tls_server_config:
  cert_file: /etc/q/cert.pem
  key_file: /etc/q/key.pem
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: /etc/q/ca.pem
  min_version: TLS13
  max_version: TLS13
  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_AES_128_GCM_SHA256]
  curve_preferences: [X25519, CurveP256]
  prefer_server_cipher_suites: false
http_server_config:
  http2: false
  headers:
    X-Frame-Options: DENY
    Strict-Transport-Security: max-age=31536000
    Content-Security-Policy: ""
basic_auth_users:
  alice: ")") + std::string(kHash) +
                           "\"\n  bob: '" + std::string(kHash) + "'\n";
  const auto config = ParseWebConfig(yaml);
  ASSERT_TRUE(config.has_value()) << config.error().Message();
  const auto& tls = config->tls;
  EXPECT_TRUE(tls.Enabled());
  EXPECT_EQ(tls.certFile, "/etc/q/cert.pem");
  EXPECT_EQ(tls.keyFile, "/etc/q/key.pem");
  EXPECT_EQ(tls.clientAuth, http::ClientAuthType::RequireAndVerifyClientCert);
  EXPECT_EQ(tls.clientCaFile, "/etc/q/ca.pem");
  // Setting both limits to the same version is allowed and pins the connection to TLS 1.3.
  EXPECT_EQ(tls.minVersion, TLS1_3_VERSION);
  EXPECT_EQ(tls.maxVersion, TLS1_3_VERSION);
  // The file uses the TLS standard's suite names, while the parsed list holds OpenSSL's spelling
  // in the order given.
  EXPECT_EQ(tls.cipherSuites, (std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256", ""}));
  // The file says CurveP256 and the result says P-256. The translation goes one way: P-256 written
  // in the file is refused as an unknown curve.
  EXPECT_EQ(tls.curvePreferences, (std::vector<std::string>{"X25519", "P-256"}));
  // False differs from the default of true, so this shows that the key was read.
  EXPECT_FALSE(tls.preferServerCipherSuites);
  // A blank header stays unset.
  const decltype(config->headers) headers = {{"X-Frame-Options", "DENY"},
                                             {"Strict-Transport-Security", "max-age=31536000"}};
  EXPECT_EQ(config->headers, headers);
  const decltype(config->basicAuthUsers) users = {{"alice", std::string(kHash)},
                                                  {"bob", std::string(kHash)}};
  EXPECT_EQ(config->basicAuthUsers, users);
}

TEST(WebConfigFileTest, EmptyTextsLeaveEverythingOff) {
  // Covers no text at all, a lone comment, and sections whose value is null. A null section counts
  // as absent, whereas a scalar such as 5 in its place is refused.
  for (const char* yaml : {"", "# nothing\n", "tls_server_config:\nbasic_auth_users:\n"}) {
    const auto config = ParseWebConfig(yaml);
    ASSERT_TRUE(config.has_value()) << yaml << config.error().Message();
    EXPECT_FALSE(config->tls.Enabled());
    // The one switch that is on without being configured.
    EXPECT_TRUE(config->tls.preferServerCipherSuites);
    EXPECT_TRUE(config->headers.empty());
    EXPECT_TRUE(config->basicAuthUsers.empty());
  }
}

TEST(WebConfigFileTest, RefusesWhatTheFormatDoesNotAllow) {
  const std::string users = "basic_auth_users:\n  alice: " + std::string(kHash) + "\n";
  const struct {
    std::string yaml;
    std::string message;
  } cases[] = {
      {"tls_server_config: [\n", "yaml: line 2: "},
      {"foo: 1\n", "line 1: unknown key \"foo\" in web config"},
      {"tls_server_config:\n  cert: x\n", "line 2: unknown key \"cert\" in tls_server_config"},
      {"http_server_config:\n  hedaers: {}\n",
       "line 2: unknown key \"hedaers\" in http_server_config"},
      {"tls_server_config:\n  cert_file: a\n  cert_file: b\n",
       "line 3: key \"cert_file\" already set in tls_server_config"},
      {"tls_server_config: 5\n", "line 1: cannot unmarshal !!int `5` into tls_server_config"},
      {"tls_server_config:\n  client_auth_type: Require\n",
       "line 2: unknown client_auth_type \"Require\""},
      {"tls_server_config:\n  min_version: TLS14\n", "line 2: unknown TLS version \"TLS14\""},
      {"tls_server_config:\n  max_version: SSL3\n", "line 2: unknown TLS version \"SSL3\""},
      {"tls_server_config:\n  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n",
       "line 2: unknown cipher suite \"TLS_RSA_WITH_RC4_128_SHA\""},
      {"tls_server_config:\n  cipher_suites: TLS_AES_128_GCM_SHA256\n",
       "line 2: cannot unmarshal !!str `TLS_AES_128_GCM_SHA256` into []string"},
      {"tls_server_config:\n  curve_preferences: [P-256]\n", "line 2: unknown curve \"P-256\""},
      {"tls_server_config:\n  prefer_server_cipher_suites: sometimes\n",
       "line 2: cannot unmarshal !!str `sometimes` into bool"},
      {"http_server_config:\n  headers:\n    Server: quillmon\n",
       "line 3: HTTP header \"Server\" can not be configured"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "line 3: HTTP header \"X-Frame-Options\": invalid value \"allow\""},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "line 3: HTTP header \"X-Content-Type-Options\": invalid value \"sniff\""},
      {"http_server_config:\n  headers:\n    X-XSS-Protection: \"1\\r\\nSet-Cookie: a=b\"\n",
       "line 3: HTTP header \"X-XSS-Protection\": the value holds a control character"},
      {"basic_auth_users:\n  alice: secret\n",
       "line 2: the password hash of user \"alice\" is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: \"$1$abc$0123456789012345678901\"\n",
       "line 2: the password hash of user \"alice\" is not a bcrypt hash"},
      {"basic_auth_users:\n  alice: "
       "\"$2b$03$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG\"\n",
       "line 2: the password hash of user \"alice\" has bcrypt cost 3, below the least bcrypt "
       "allows (4)"},
      {"basic_auth_users:\n  bob: "
       "\"$2b$15$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG\"\n",
       "line 2: the password hash of user \"bob\" has bcrypt cost 15, above the most allowed (14)"},
      {"basic_auth_users:\n  bob: "
       "\"$2b$31$X0h1gDsPszWURQaxFh.zoubFi6DXncSjhoQNJgRrnGs7EsimhC7zG\"\n",
       "line 2: the password hash of user \"bob\" has bcrypt cost 31, above the most allowed (14)"},
      {users + "  alice: " + std::string(kHash) + "\n",
       "line 3: key \"alice\" already set in basic_auth_users"},
      {"basic_auth_users: [alice]\n", "line 1: cannot unmarshal !!seq into map[string]string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto config = ParseWebConfig(c.yaml);
    ASSERT_FALSE(config.has_value());
    EXPECT_NE(config.error().Message().find(c.message), std::string::npos)
        << config.error().Message();
  }
}

TEST(WebConfigFileTest, ListsEveryProblemAndKeepsHashesOutOfMessages) {
  // The two mistakes sit in different sections, so parsing has to go on after the first to report
  // the second.
  const auto config =
      ParseWebConfig("tls_server_config:\n  foo: 1\nbasic_auth_users:\n  alice: hunter2\n");
  ASSERT_FALSE(config.has_value());
  // Comparing the whole message proves that the rejected value, hunter2, is not repeated in it.
  // The user name and the line are enough to find the entry.
  EXPECT_EQ(config.error().Message(),
            "yaml: unmarshal errors:\n"
            "  line 2: unknown key \"foo\" in tls_server_config\n"
            "  line 4: the password hash of user \"alice\" is not a bcrypt hash");
}

TEST(WebConfigFileTest, LoadNamesTheFile) {
  testing::FixtureTree dir;
  dir.WriteFile("web.yml", "tls_server_config:\n  keyfile: k\n");
  const auto bad = LoadWebConfig(dir.Path("web.yml"));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "web config file \"" + dir.Path("web.yml") +
                                       "\": yaml: unmarshal errors:\n"
                                       "  line 2: unknown key \"keyfile\" in tls_server_config");

  // Capped like the main configuration file, before anything is decoded.
  dir.WriteFile("big.yml", "# " + std::string(kConfigFileLimit, 'x') + "\n");
  const auto big = LoadWebConfig(dir.Path("big.yml"));
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().Message(),
            fmt::format("web config file \"{}\": read {}: file too large (more than {} bytes)",
                        dir.Path("big.yml"), dir.Path("big.yml"), kConfigFileLimit));

  const auto missing = LoadWebConfig(dir.Path("none.yml"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(), "web config file \"" + dir.Path("none.yml") + "\": open " +
                                           dir.Path("none.yml") + ": no such file or directory");
}

}  // namespace
}  // namespace quillmon::service
