#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/options.h"

namespace quillmon::service {

// The process ends right after parsing: after help (status 0) or an error
// (status 1). `text` is written as it is to standard output or standard error.
struct EarlyExit {
  int status = 0;
  bool toStandardError = true;
  std::string text;
};

using ParsedCommandLine = std::variant<Options, EarlyExit>;

// Parses the arguments that follow the program's own name. `programName` is
// the base name used in the usage text and in error lines; `version` is
// what --version shows.
ParsedCommandLine ParseCommandLine(std::string_view programName,
                                   std::span<const std::string_view> args,
                                   std::string_view version = {});

// Parses the command line, the program's own name first. On help, the
// version or an error writes the text and ends the process.
Options ParseCommandLineOrExit(const std::vector<std::string>& argv, std::string_view version = {});

}  // namespace quillmon::service
