#pragma once

#include <chrono>
#include <string_view>

#include "log/log_throttle.h"

namespace quillmon::metrics {

// Tells the operator why a scrape was answered 500: logs the answer's error
// text at error level, each distinct text at most once a minute (a failing
// host is scraped every few seconds), with the number of repeats held back.
class ScrapeErrorLog {
 public:
  static constexpr std::chrono::minutes kInterval{1};

  explicit ScrapeErrorLog(log::LogThrottle::Clock clock = std::chrono::steady_clock::now);

  void Report(std::string_view errorText);
  // The same for a page served with the samples that passed their checks.
  void ReportPartial(std::string_view errorText);

 private:
  log::LogThrottle throttle_;
};

// The one the metrics page reports to.
ScrapeErrorLog& ProcessScrapeErrorLog();

}  // namespace quillmon::metrics
