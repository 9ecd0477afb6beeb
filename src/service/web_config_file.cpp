/*
 * Turns the YAML text of the web configuration into a WebConfig holding TLS settings, extra
 * response headers and basic auth users. LoadWebConfig reads the file and hands its text to
 * ParseWebConfig, which runs one decoder per section through DecodeStrict. The decoders write
 * straight into the shared config and note problems in a shared DecodeErrors instead of stopping,
 * so one run can report several mistakes. The config is returned only when no problem was noted,
 * so a half-filled one never reaches the caller.
 */
#include "service/web_config_file.h"

#include <fmt/format.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <functional>
#include <set>

#include "http/bcrypt.h"
#include "http/response_writer.h"
#include "http/tls_names.h"
#include "service/config_file.h"
#include "service/yaml_values.h"
#include "util/file_read.h"
#include "util/go_quote.h"

namespace quillmon::service {
namespace {

using KeyDecoder = std::function<void(const YAML::Node& value)>;

// The text of a mapping key; false, with an error, when `seen` already holds
// it.
bool FirstKey(const YAML::Node& key, std::string_view section, std::set<std::string>& seen,
              std::string& name, DecodeErrors& errors) {
  // A key that is a list or a mapping has no text and counts as the empty name. It is then
  // reported as an unknown key or header, and a second such key in the same section as a repeated
  // one.
  name = key.IsScalar() ? key.Scalar() : std::string();
  if (seen.insert(name).second) return true;
  errors.AddMessage(key, fmt::format("key {} already set in {}", GoQuote(name), section));
  return false;
}

// Runs the decoder of each key of the mapping `node`; every other key, and a
// key given twice, is an error.
void DecodeStrict(const YAML::Node& node, std::string_view section,
                  const std::vector<std::pair<std::string_view, KeyDecoder>>& keys,
                  DecodeErrors& errors) {
  // A section with nothing after its colon is accepted and leaves its settings at their defaults.
  if (node.IsNull()) return;
  if (!node.IsMap()) {
    errors.Add(node, section);
    return;
  }
  // Holds the names met in this mapping only, so the same key may appear in different sections.
  std::set<std::string> seen;
  for (const auto& entry : node) {
    std::string name;
    // For a repeated key the first value stands: the decoder does not run again, and the loop goes
    // on to find further problems.
    if (!FirstKey(entry.first, section, seen, name, errors)) continue;
    bool known = false;
    for (const auto& [key, decode] : keys) {
      if (key != name) continue;
      known = true;
      decode(entry.second);
    }
    if (!known) {
      errors.AddMessage(entry.first, fmt::format("unknown key {} in {}", GoQuote(name), section));
    }
  }
}

// Replaces the list instead of adding to it, and a null value gives an empty list.
void DecodeTextList(const YAML::Node& node, std::vector<std::string>& field, DecodeErrors& errors) {
  field.clear();
  if (node.IsNull()) return;
  if (!node.IsSequence()) {
    errors.Add(node, "[]string");
    return;
  }
  for (const auto& item : node) {
    std::string text;
    DecodeValue(item, text, errors);
    // An item that could not be decoded is still added, as empty text, so the list keeps one entry
    // per YAML item. DecodeNames relies on this to find the node of a name by its index.
    field.push_back(std::move(text));
  }
}

// A list of Go names turned into OpenSSL names by `lookup`.
void DecodeNames(const YAML::Node& node, std::vector<std::string>& field, std::string_view what,
                 std::optional<std::string> (*lookup)(std::string_view), DecodeErrors& errors) {
  // The names are first read into a list of their own, so that the field ends up holding only
  // names that `lookup` knew.
  std::vector<std::string> names;
  DecodeTextList(node, names, errors);
  field.clear();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (auto mapped = lookup(names[i])) {
      field.push_back(std::move(*mapped));
    } else {
      // Index i of the list is also the index in the sequence, so the message carries the line of
      // the unknown name itself and not that of the whole list.
      errors.AddMessage(node[i], fmt::format("unknown {} {}", what, GoQuote(names[i])));
    }
  }
}

// An empty name leaves the field at the value it had. This covers a null value as well as one of
// the wrong kind, which DecodeValue has already reported; without the early return it would be
// looked up as a version too.
void DecodeVersion(const YAML::Node& node, int& field, DecodeErrors& errors) {
  std::string name;
  DecodeValue(node, name, errors);
  if (name.empty()) return;
  if (auto version = http::TlsVersionByName(name)) {
    field = *version;
  } else {
    errors.AddMessage(node, fmt::format("unknown TLS version {}", GoQuote(name)));
  }
}

// Maps each key of the TLS section to the field it fills. The decoders hold references to `tls`
// and `errors`, which is fine because DecodeStrict runs them before this function returns. Names
// of versions, cipher suites and curves are translated here, so an unknown one is reported with
// its line; the certificate files are only named here and not opened.
void DecodeTls(const YAML::Node& node, http::TlsServerConfig& tls, DecodeErrors& errors) {
  const auto text = [&](std::string& field) {
    return [&](const YAML::Node& value) { DecodeValue(value, field, errors); };
  };
  DecodeStrict(
      node, "tls_server_config",
      {
          {"cert_file", text(tls.certFile)},
          {"key_file", text(tls.keyFile)},
          {"client_ca_file", text(tls.clientCaFile)},
          {"client_auth_type",
           [&](const YAML::Node& value) {
             // An empty name is looked up like any other; there is no early return as there is for
             // the versions.
             std::string name;
             DecodeValue(value, name, errors);
             if (auto type = http::ClientAuthTypeByName(name)) {
               tls.clientAuth = *type;
             } else {
               errors.AddMessage(value, fmt::format("unknown client_auth_type {}", GoQuote(name)));
             }
           }},
          {"min_version",
           [&](const YAML::Node& value) { DecodeVersion(value, tls.minVersion, errors); }},
          {"max_version",
           [&](const YAML::Node& value) { DecodeVersion(value, tls.maxVersion, errors); }},
          {"cipher_suites",
           [&](const YAML::Node& value) {
             DecodeNames(value, tls.cipherSuites, "cipher suite", http::CipherSuiteByName, errors);
           }},
          {"curve_preferences",
           [&](const YAML::Node& value) {
             DecodeNames(value, tls.curvePreferences, "curve", http::CurveByName, errors);
           }},
          {"prefer_server_cipher_suites",
           [&](const YAML::Node& value) {
             DecodeValue(value, tls.preferServerCipherSuites, errors);
           }},
      },
      errors);
}

// A response header the file may set, with the values it may take.
struct ConfigurableHeader {
  std::string_view name;
  std::vector<std::string_view> values;  // empty: any text
};

// The full list of headers that can be configured; a name not listed is an error. DecodeHeader
// compares names exactly, so "x-frame-options" is refused although HTTP itself ignores the case of
// header names. A new header needs only a row here.
const std::array<ConfigurableHeader, 5> kHeaders{{
    {"Content-Security-Policy", {}},
    {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}},
    {"X-XSS-Protection", {}},
    {"Strict-Transport-Security", {}},
}};

// Header values are sent as they are: a line break would start a header of
// the file's choosing.
bool HasControlCharacter(std::string_view text) {
  // The bytes are taken as unsigned because plain char may be signed. The byte 0xC3, which starts
  // many UTF-8 letters, would then be -61, fall below 0x20 and be refused as a control character.
  // A tab, 0x09, is refused too.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Checks one header in a fixed order: its name, a blank value, control characters, then the
// allowed values. The first check that fails notes an error and leaves the header out.
void DecodeHeader(const YAML::Node& name, const YAML::Node& value,
                  std::vector<std::pair<std::string, std::string>>& headers, DecodeErrors& errors) {
  std::string key;
  std::string text;
  DecodeValue(name, key, errors);
  DecodeValue(value, text, errors);
  const ConfigurableHeader* header = nullptr;
  for (const auto& known : kHeaders) {
    if (known.name == key) header = &known;
  }
  if (header == nullptr) {
    errors.AddMessage(name, fmt::format("HTTP header {} can not be configured", GoQuote(key)));
    return;
  }
  if (text.empty()) return;  // a blank value leaves the header unset
  if (HasControlCharacter(text)) {
    errors.AddMessage(
        value, fmt::format("HTTP header {}: the value holds a control character", GoQuote(key)));
    return;
  }
  // A header without a list of values takes any text. Otherwise one match is enough, compared by
  // the rule used for header names.
  bool accepted = header->values.empty();
  for (std::string_view allowed : header->values) accepted |= http::HeaderNameEqual(allowed, text);
  if (!accepted) {
    errors.AddMessage(value,
                      fmt::format("HTTP header {}: invalid value {}", GoQuote(key), GoQuote(text)));
    return;
  }
  // The value is kept as the file spells it, not as the table does.
  headers.emplace_back(key, text);
}

// The headers have a loop of their own instead of DecodeStrict because DecodeHeader needs the node
// of the key as well as the value, to report a bad name at its own line.
void DecodeHttpServer(const YAML::Node& node, http::WebConfig& config, DecodeErrors& errors) {
  DecodeStrict(node, "http_server_config",
               {
                   {"headers",
                    [&](const YAML::Node& value) {
                      if (value.IsNull()) return;
                      if (!value.IsMap()) return errors.Add(value, "map[string]string");
                      std::set<std::string> seen;
                      for (const auto& entry : value) {
                        std::string name;
                        if (!FirstKey(entry.first, "headers", seen, name, errors)) continue;
                        DecodeHeader(entry.first, entry.second, config.headers, errors);
                      }
                    }},
                   // Files written for other exporters carry it; this server
                   // speaks HTTP/1.1 only, so it changes nothing.
                   {"http2",
                    [&](const YAML::Node& value) {
                      // Decoded only so that a value that is not a boolean is still reported; the
                      // result is dropped.
                      bool ignored = false;
                      DecodeValue(value, ignored, errors);
                    }},
               },
               errors);
}

// Each entry maps a user to a bcrypt hash. A bad entry is noted and skipped, and the loop goes on
// to check the remaining users.
void DecodeUsers(const YAML::Node& node, http::WebConfig& config, DecodeErrors& errors) {
  if (node.IsNull()) return;
  if (!node.IsMap()) {
    errors.Add(node, "map[string]string");
    return;
  }
  std::set<std::string> seen;
  for (const auto& entry : node) {
    std::string user;
    std::string hash;
    if (!FirstKey(entry.first, "basic_auth_users", seen, user, errors)) continue;
    // FirstKey took the bare text of the key to find repeats. Decoding it again applies the same
    // check of its kind that values get.
    DecodeValue(entry.first, user, errors);
    DecodeValue(entry.second, hash, errors);
    if (!http::IsBcryptHash(hash)) {
      // The hash itself stays out of the message: it is a secret.
      errors.AddMessage(
          entry.second,
          fmt::format("the password hash of user {} is not a bcrypt hash", GoQuote(user)));
      continue;
    }
    // The cost is read only after the text has passed as a bcrypt hash. Both bounds are inclusive:
    // a cost equal to the least or to the most allowed is accepted.
    const int cost = http::BcryptCost(hash);
    if (cost < http::kMinBcryptCost) {
      errors.AddMessage(entry.second,
                        fmt::format("the password hash of user {} has bcrypt cost {}, below the "
                                    "least bcrypt allows ({})",
                                    GoQuote(user), cost, http::kMinBcryptCost));
      continue;
    }
    if (cost > http::kMaxBcryptCost) {
      // Every wrong password would cost a core that long.
      errors.AddMessage(entry.second,
                        fmt::format("the password hash of user {} has bcrypt cost {}, above the "
                                    "most allowed ({})",
                                    GoQuote(user), cost, http::kMaxBcryptCost));
      continue;
    }
    // Moved only here, at the end, because the messages above still need the user's name.
    config.basicAuthUsers.emplace_back(std::move(user), std::move(hash));
  }
}

}  // namespace

// Only the first YAML document of the text is decoded. A syntax error is returned at once, since
// there is nothing to decode, while problems with keys and values are collected and returned
// together.
Result<http::WebConfig> ParseWebConfig(std::string_view yaml) {
  const auto document = FirstYamlDocument(yaml);
  if (!document) return Fail(document.error());
  http::WebConfig config;
  // No document at all, as in an empty text, gives the default configuration and is not an error.
  if (!*document) return config;
  DecodeErrors errors;
  DecodeStrict(**document, "web config",
               {
                   {"tls_server_config",
                    [&](const YAML::Node& value) { DecodeTls(value, config.tls, errors); }},
                   {"http_server_config",
                    [&](const YAML::Node& value) { DecodeHttpServer(value, config, errors); }},
                   {"basic_auth_users",
                    [&](const YAML::Node& value) { DecodeUsers(value, config, errors); }},
               },
               errors);
  // The one place where noted problems turn into a failure. It has to come after DecodeStrict, as
  // the decoders themselves return nothing.
  if (auto decoded = errors.ToResult(); !decoded) return Fail(decoded.error());
  return config;
}

// Reading and decoding errors both get the file's quoted path in front, so callers need not add
// it.
Result<http::WebConfig> LoadWebConfig(const std::string& path) {
  const auto context = [&](const Error& error) {
    return Fail(error.Wrap(fmt::format("web config file {}", GoQuote(path))));
  };
  // Capped like the main configuration file: both are small, and neither may
  // be read whole into memory when it is not.
  const Result<std::string> content = ReadWhole(path, kConfigFileLimit);
  if (!content) return context(content.error());
  auto config = ParseWebConfig(*content);
  if (!config) return context(config.error());
  return config;
}

}  // namespace quillmon::service
