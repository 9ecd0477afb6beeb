#pragma once

#include <string>

namespace quillmon::testing {

struct CommandOutput {
  int exitStatus = -1;
  std::string output;  // standard output only
};

// Runs `command` through the shell and collects its standard output.
CommandOutput RunCommand(const std::string& command);

// Whether `program` is on the PATH.
bool HaveCommand(const std::string& program);

}  // namespace quillmon::testing
