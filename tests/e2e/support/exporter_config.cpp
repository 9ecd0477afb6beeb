/*
 * Writes a small configuration file into a fixture directory and builds process options that point
 * the program at it, so that the tests and the program agree on port and log path.
 */
#include "support/exporter_config.h"

#include <fstream>
#include <sstream>

#include "support/test_server.h"

namespace quillmon::testing {

ExporterConfig::ExporterConfig() : port_(FreeLoopbackPort()) {
  dir_.WriteFile("quillmon.yaml",
                 "port: " + std::to_string(port_) + "\nlog:\n  log_path: " + LogPath() + "\n");
}

std::string ExporterConfig::Log() const {
  std::ifstream in(LogPath(), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

ExporterProcess::Options ExporterConfig::Options(std::string binary, std::vector<std::string> args,
                                                 std::vector<Mount> mounts) const {
  args.insert(args.begin(), {"--config", ConfigPath()});
  return {.binary = std::move(binary),
          .args = std::move(args),
          .workDir = dir_.Root(),
          .mounts = std::move(mounts)};
}

}  // namespace quillmon::testing
