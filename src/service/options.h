#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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
  std::string webConfigFile;                                             // web.config.file
};

}  // namespace quillmon::service
