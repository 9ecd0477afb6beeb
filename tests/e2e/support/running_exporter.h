#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/exporter_config.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/proc_view.h"

namespace quillmon::testing {

// The real binary with a configuration file of its own on a free loopback
// port, the one way the end-to-end tests start and stop it: Start waits
// until it listens and answers /healthz, Stop sends SIGTERM and expects a
// clean exit. One still running when the object goes is killed.
class RunningExporter {
 public:
  struct Options {
    std::vector<std::string> args;  // after "--config <file>"
    // Made in a mount namespace of the exporter's own (needs root).
    std::vector<Mount> mounts;
    // Names in /proc and the files shown there, e.g. {"mdstat", path};
    // needs root too.
    std::vector<std::pair<std::string, std::string>> procFiles;
  };

  explicit RunningExporter(std::string binary, Options options = {});

  // Starts the binary and waits until it listens and /healthz answers 200;
  // a failure carries what the exporter printed and logged.
  ::testing::AssertionResult Start();
  // SIGTERM, then the exit: success only for exit status 0.
  ::testing::AssertionResult Stop();

  std::uint16_t Port() const { return config_.Port(); }
  HttpClient Client(std::chrono::milliseconds ioBound = std::chrono::seconds(10)) const {
    return HttpClient("127.0.0.1", Port(), ioBound);
  }
  ExporterProcess& Process() { return *process_; }
  // The log file's content; empty when there is none.
  std::string Log() const { return config_.Log(); }
  // What the exporter printed on standard error, and its log file.
  std::string Diagnostics() const;

 private:
  ExporterConfig config_;
  std::optional<ProcView> proc_;
  std::optional<ExporterProcess> process_;
};

// The options that show a fixture hardware tree to the exporter: `sys`
// bind-mounted over /sys and, when `mdstat` is not empty, that file as
// /proc/mdstat (see CanMountNamespaces).
RunningExporter::Options OverFixture(const std::string& sys, const std::string& mdstat = "",
                                     std::vector<std::string> args = {});

}  // namespace quillmon::testing
