/*
 * Words the two kinds of scrape failure, full and partial, and passes both at error level to one
 * throttle, which limits how often a text is logged.
 */
#include "metrics/scrape_error_log.h"

#include <fmt/format.h>

namespace quillmon::metrics {

ScrapeErrorLog::ScrapeErrorLog(log::LogThrottle::Clock clock)
    : throttle_(kInterval, std::move(clock)) {}

void ScrapeErrorLog::Report(std::string_view errorText) {
  throttle_.Write(log::Level::Error, {},
                  fmt::format("An error has occurred while serving metrics: {}", errorText));
}

void ScrapeErrorLog::ReportPartial(std::string_view errorText) {
  throttle_.Write(
      log::Level::Error, {},
      fmt::format("error gathering metrics, serving the samples that passed: {}", errorText));
}

ScrapeErrorLog& ProcessScrapeErrorLog() {
  // Allocated once and never deleted, so it outlives static destruction.
  static ScrapeErrorLog& instance = *new ScrapeErrorLog;
  return instance;
}

}  // namespace quillmon::metrics
