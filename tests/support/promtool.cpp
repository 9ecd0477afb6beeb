/*
 * Writes the exposition to a temporary file, lets a shell feed it to promtool, and gathers the
 * output until the pipe closes.
 */
#include "support/promtool.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/fixture_tree.h"

namespace quillmon::testing {

PromtoolResult PromtoolCheckMetrics(const std::string& exposition) {
  FixtureTree dir;
  dir.WriteFile("page.txt", exposition);
  const std::string command = "promtool check metrics < '" + dir.Path("page.txt") + "' 2>&1";
  PromtoolResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  // Stays -1 when the shell was killed by a signal; a shell that cannot find promtool exits with
  // 127.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace quillmon::testing
