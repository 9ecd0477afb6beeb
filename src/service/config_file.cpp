#include "service/config_file.h"

#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <array>
#include <optional>
#include <variant>

#include "log/logger.h"
#include "service/yaml_values.h"
#include "util/file_read.h"

namespace quillmon::service {
namespace {

void DecodeValue(const YAML::Node& node, LoggingConfig& field, DecodeErrors& errors);

// One key of a record in the file and the field it fills.
template <typename Record>
struct Key {
  std::string_view name;
  std::variant<std::string Record::*, std::int64_t Record::*, bool Record::*,
               std::chrono::nanoseconds Record::*, LoggingConfig Record::*>
      field;
};

const std::array<Key<LoggingConfig>, 4> kLoggingKeys{{
    {"level", &LoggingConfig::level},
    {"log_path", &LoggingConfig::logPath},
    {"max_size", &LoggingConfig::maxSize},
    {"max_age", &LoggingConfig::maxAge},
}};

const std::array<Key<Config>, 4> kConfigKeys{{
    {"log", &Config::logging},
    {"address", &Config::address},
    {"port", &Config::port},
    {"metricsPath", &Config::metricsPath},
}};

const std::array<Key<Settings>, 2> kSettingsKeys{{
    {"scrape_uri", &Settings::scrapeUri},
    {"insecure", &Settings::insecure},
}};

// Decodes a mapping into `record` key by key. An empty value empties every
// field; a later duplicate key wins, as each is applied in turn.
template <typename Record, std::size_t N>
void DecodeRecord(const YAML::Node& node, Record& record, const std::array<Key<Record>, N>& keys,
                  std::string_view recordName, DecodeErrors& errors) {
  const auto decodeKey = [&](const Key<Record>& key, const YAML::Node& value) {
    std::visit([&](auto field) { DecodeValue(value, record.*field, errors); }, key.field);
  };
  if (node.IsNull()) {
    for (const Key<Record>& key : keys) decodeKey(key, node);
    return;
  }
  if (!node.IsMap()) {
    errors.Add(node, recordName);
    return;
  }
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) continue;
    for (const Key<Record>& key : keys) {
      if (key.name == entry.first.Scalar()) decodeKey(key, entry.second);
    }
  }
}

void DecodeValue(const YAML::Node& node, LoggingConfig& field, DecodeErrors& errors) {
  DecodeRecord(node, field, kLoggingKeys, "LoggingConfig", errors);
}

// Decodes the top of a document into `record`. A document that is empty as
// a whole changes nothing: it is no request to empty every setting.
template <typename Record, std::size_t N>
Result<void> DecodeDocument(const YAML::Node& document, Record& record,
                            const std::array<Key<Record>, N>& keys, std::string_view recordName) {
  if (document.IsNull()) return Ok();
  DecodeErrors errors;
  DecodeRecord(document, record, keys, recordName, errors);
  return errors.ToResult();
}

}  // namespace

Result<void> DecodeConfig(std::string_view yaml, Config& config) {
  const auto document = FirstYamlDocument(yaml);
  if (!document) return Fail(document.error());
  if (!*document) return Ok();
  return DecodeDocument(**document, config, kConfigKeys, "Config");
}

Result<void> DecodeSettings(std::string_view yaml, Settings& settings) {
  const auto document = FirstYamlDocument(yaml);
  if (!document) return Fail(document.error());
  if (!*document) return Fail(Error("EOF"));
  return DecodeDocument(**document, settings, kSettingsKeys, "Settings");
}

void LoadConfig(const std::string& path, Config& config) {
  const Result<std::string> content = ReadWhole(path, kConfigFileLimit);
  if (!content) {
    log::Errorf("Failed to read config file: {}", content.error().Message());
    log::Infof("Use default config");
    return;
  }
  if (const auto decoded = DecodeConfig(*content, config); !decoded) {
    log::Errorf("Failed to parse config file: {}", decoded.error().Message());
    log::Infof("Use default config");
    return;
  }
  log::Infof("Loaded config file from: {}", path);
  log::Infof("CommonConfig file loaded");
}

Result<void> Unpack(const std::string& path, Settings& settings) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    log::Errorf("{} file not found", path);
    return Ok();
  }
  const Result<std::string> content = ReadWhole(path, kConfigFileLimit);
  if (!content) {
    // A file that opens but cannot be read (a directory, one too large)
    // fails like a document that does not decode: the caller says so.
    if (content.error().Message().starts_with("open ")) {
      log::Errorf("Failed to open config file: {}", content.error().Message());
    }
    return Fail(content.error());
  }
  return DecodeSettings(*content, settings);
}

}  // namespace quillmon::service
