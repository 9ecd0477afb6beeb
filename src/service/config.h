#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quillmon::service {

// The logging settings, under "log" in the configuration file.
struct LoggingConfig {
  std::string Level = "debug";                                   // "level"
  std::string LogPath = "/var/log/marlo-exporter/quillmon.log";  // "log_path"
  std::string MaxSize = "10MB";                                  // "max_size", size syntax
  std::chrono::nanoseconds MaxAge = std::chrono::hours(168);     // "max_age"
};

// The common configuration: compiled-in defaults, then the configuration
// file over them.
struct Config {
  LoggingConfig Logging;                 // "log"
  std::string Address = "127.0.0.1";     // "address"
  std::int64_t Port = 9124;              // "port"
  std::string MetricsPath = "/metrics";  // "metricsPath"
};

// The exporter settings, read from the same file after the log is set up.
struct Settings {
  std::string ScrapeUri;  // "scrape_uri"
  bool Insecure = false;  // "insecure"
};

}  // namespace quillmon::service
