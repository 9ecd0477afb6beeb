#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/exporter_config.h"
#include "support/exporter_process.h"
#include "support/proc_view.h"

namespace quillmon::testing {

// The real binary over a fixture hardware tree: `sys` bind-mounted over
// /sys and, when `mdstat` is not empty, that file shown as /proc/mdstat, in
// a mount namespace of the exporter's own (needs root: see
// CanMountNamespaces). It listens on a free loopback port.
class FixtureExporter {
 public:
  FixtureExporter(std::string binary, const std::string& sys, const std::string& mdstat,
                  std::vector<std::string> args = {});

  // Starts the binary and waits until it listens; false when it did not
  // (Diagnostics() says why).
  bool Start();
  std::uint16_t Port() const { return config_.Port(); }
  // SIGTERM, then the exit; true when it exited with status 0.
  bool Stop();
  // What the exporter printed on standard error, and its log file.
  std::string Diagnostics() const;

 private:
  ExporterConfig config_;
  std::optional<ProcView> proc_;
  std::optional<ExporterProcess> process_;
};

}  // namespace quillmon::testing
