#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "collectors/collector_table.h"
#include "collectors/perf/perf_options.h"

namespace quillmon::service {

// The command-line option values, at their defaults until the command line
// has been parsed.
struct Options {
  std::string scrapeUri;                                                 // scrape_uri, -s
  bool insecure = false;                                                 // insecure
  std::string config = "/etc/marlo-exporter/quillmon.yaml";              // config, -c
  perf::PerfOptions perf;                                                // collector.perf.*
  std::chrono::nanoseconds rateLimitInterval = std::chrono::seconds(1);  // rate_limit_interval
  std::int64_t rateLimitSize = 100;                                      // rate_limit_size
  bool useRatelimit = false;                                             // use_ratelimit
  std::string pathSysfs = "/sys";                                        // path.sysfs
  std::string pathProcfs = "/proc";                                      // path.procfs
  // The configuration file's log.level and metricsPath, when it sets them,
  // take precedence over these two, as the file does over every option.
  std::string logLevel = "debug";             // log.level
  std::string logFormat = "default";          // log.format
  bool logStderr = false;                     // log.stderr
  std::string webTelemetryPath = "/metrics";  // web.telemetry-path
  bool webHealthzWithoutAuth = false;         // web.healthz-without-auth
  // collector.NAME as given, by collector name; the others run as their
  // row of the collector table says (off with collector.disable-defaults).
  std::map<std::string, bool, std::less<>> collectors;
  bool collectorsDisableDefaults = false;  // collector.disable-defaults
  // The collectors' own options (collector.hwmon.chip-include, ...) by name.
  std::map<std::string, std::string, std::less<>> collectorOptions =
      collectors::CollectorOptionDefaults();
  // The collectors' own switches as given (collector.pcie.aer-types, ...).
  std::map<std::string, bool, std::less<>> collectorSwitches;
  std::int64_t parallelReads = 0;               // collector.parallel-reads
  bool collectorStats = false;                  // web.collector-stats
  bool webDisableExporterMetrics = false;       // web.disable-exporter-metrics
  bool continueOnError = false;                 // web.continue-on-error
  std::int64_t webMaxRequests = 40;             // web.max-requests
  std::int64_t webMaxConnections = 1024;        // web.max-connections
  std::string webConfigFile;                    // web.config.file
  std::vector<std::string> webListenAddresses;  // web.listen-address
  bool webSystemdSocket = false;                // web.systemd-socket
};

}  // namespace quillmon::service
