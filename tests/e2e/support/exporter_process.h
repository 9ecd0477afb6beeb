#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_tree.h"

namespace quillmon::testing {

// How a process ended: its exit status, or the signal that killed it.
struct ProcessEnd {
  std::optional<int> exitStatus;
  std::optional<int> signal;
};

struct ListenAddress {
  std::string host;
  std::uint16_t port = 0;
};

// Runs a built program (the exporter, or a test server) as a child process,
// the way a user would start it. Standard output and standard error go to
// files in a temporary directory of the object's own. Every wait is bounded;
// a child still running when the object goes is killed.
class ExporterProcess {
 public:
  struct Options {
    std::string binary;
    std::vector<std::string> args;  // after the program's name
    std::string workDir;            // empty: the test's own
  };

  explicit ExporterProcess(Options options);
  ~ExporterProcess();
  ExporterProcess(const ExporterProcess&) = delete;
  ExporterProcess& operator=(const ExporterProcess&) = delete;

  // Starts the child; false when fork or the output files fail.
  bool Start();

  // Waits until standard output holds the line "Listening and serving <name>
  // on [http://<address>]" and the address takes connections; returns that
  // address, or nullopt when the child ended or the bound passed first.
  std::optional<ListenAddress> WaitListening(
      std::chrono::milliseconds bound = std::chrono::seconds(20));
  // Waits until standard output (or error) holds `text`.
  bool WaitForStdout(std::string_view text,
                     std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  bool WaitForStderr(std::string_view text,
                     std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  void Signal(int signal) const;
  // Waits for the child to end; nullopt when the bound passed first.
  std::optional<ProcessEnd> WaitExit(std::chrono::milliseconds bound = std::chrono::seconds(20));

  std::string Stdout() const;
  std::string Stderr() const;
  pid_t Pid() const { return pid_; }
  bool Running();

 private:
  bool waitForText(const std::string& path, std::string_view text,
                   std::chrono::milliseconds bound) const;

  Options options_;
  FixtureTree outputDir_;
  pid_t pid_ = -1;
  std::optional<ProcessEnd> end_;
};

// Whether `haystack` holds every text of `texts`, in that order.
bool ContainsInOrder(std::string_view haystack, const std::vector<std::string>& texts);

}  // namespace quillmon::testing
