/*
 * Runs a command through the shell, gathers what it prints, and uses the exit status to tell
 * whether a program is installed.
 */
#include "support/command_output.h"

#include <sys/wait.h>

#include <cstdio>

namespace quillmon::testing {

CommandOutput RunCommand(const std::string& command) {
  CommandOutput result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  // A shell ended by a signal leaves exitStatus at -1, as a failed popen does.
  if (status != -1 && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

bool HaveCommand(const std::string& program) {
  return RunCommand("command -v " + program + " >/dev/null 2>&1").exitStatus == 0;
}

}  // namespace quillmon::testing
