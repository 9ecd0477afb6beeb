#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/exporter_process.h"
#include "support/fixture_tree.h"

namespace quillmon::testing {

// A configuration file for the real binary in a directory of its own: a free
// loopback port and the log file in the directory's "log" folder.
class ExporterConfig {
 public:
  ExporterConfig();

  std::uint16_t Port() const { return port_; }
  std::string ConfigPath() const { return dir_.Path("quillmon.yaml"); }
  std::string LogDir() const { return dir_.Path("log"); }
  std::string LogPath() const { return dir_.Path("log/quillmon.log"); }
  // The log file's content; empty when there is none.
  std::string Log() const;

  // Starts `binary` with "--config <file>" and then `args`, in the
  // directory, with `mounts` made in its own mount namespace.
  ExporterProcess::Options Options(std::string binary, std::vector<std::string> args = {},
                                   std::vector<Mount> mounts = {}) const;

 private:
  FixtureTree dir_;
  std::uint16_t port_ = 0;
};

}  // namespace quillmon::testing
