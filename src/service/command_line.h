#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "collectors/perf/perf_options.h"

namespace quillmon::service {

// The command-line options, at their defaults until parsed.
struct CommandLineOptions {
  std::string scrapeUri;
  bool insecure = false;
  std::string config = "/etc/marlo-exporter/quillmon.yaml";
  perf::PerfOptions perf;
  std::chrono::nanoseconds rateLimitInterval = std::chrono::seconds(1);
  std::int64_t rateLimitSize = 100;
  bool useRatelimit = false;
};

// The process ends right after parsing: after help (status 0) or an error
// (status 1). `text` is written as it is to standard output or standard error.
struct EarlyExit {
  int status = 0;
  bool toStandardError = true;
  std::string text;
};

using ParsedCommandLine = std::variant<CommandLineOptions, EarlyExit>;

// Parses the arguments that follow the program's own name. `programName` is
// the base name used in the usage text and in error lines.
ParsedCommandLine ParseCommandLine(std::string_view programName,
                                   std::span<const std::string_view> args);

// Parses argv; on help or an error writes the text and ends the process.
CommandLineOptions ParseCommandLineOrExit(int argc, const char* const* argv);

}  // namespace quillmon::service
