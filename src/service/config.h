#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillmon::service {

// The logging settings, under "log" in the configuration file.
struct LoggingConfig {
  std::string level = "debug";                                   // "level"
  std::string logPath = "/var/log/marlo-exporter/quillmon.log";  // "log_path"
  std::string maxSize = "10MB";                                  // "max_size", size syntax
  std::chrono::nanoseconds maxAge = std::chrono::hours(168);     // "max_age"

  bool operator==(const LoggingConfig&) const = default;
};

// The common configuration: compiled-in defaults, then the configuration
// file over them.
struct Config {
  LoggingConfig logging;                 // "log"
  std::string address = "127.0.0.1";     // "address"
  std::int64_t port = 9124;              // "port"
  std::string metricsPath = "/metrics";  // "metricsPath"

  bool operator==(const Config&) const = default;
};

// The exporter settings, read from the same file after the log is set up.
struct Settings {
  std::string scrapeUri;  // "scrape_uri"
  bool insecure = false;  // "insecure"

  bool operator==(const Settings&) const = default;
};

}  // namespace quillmon::service
