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

// One mount made in the child's private mount namespace before it starts.
struct Mount {
  std::string source;  // the path to bind, or the device name for `fsType`
  std::string target;
  std::string fsType;  // empty: a recursive bind mount of `source`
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
    // When not empty, the child gets a mount namespace of its own, private
    // from the test's, and makes these mounts in order before it starts the
    // program: a way to show it a fixture tree at /sys. Needs root.
    std::vector<Mount> mounts;
  };

  explicit ExporterProcess(Options options);
  ~ExporterProcess();
  ExporterProcess(const ExporterProcess&) = delete;
  ExporterProcess& operator=(const ExporterProcess&) = delete;

  // Starts the child; false when fork or the output files fail.
  bool Start();

  // Waits until standard output holds the line "Listening and serving <name>
  // on [http://<address>]" (or https) and the address takes connections; returns that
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

// Whether the test may make mount namespaces (and so show fixture trees to
// the real binary).
bool CanMountNamespaces();

// The whole content of a file; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);

// Whether `haystack` holds every text of `texts`, in that order.
bool ContainsInOrder(std::string_view haystack, const std::vector<std::string>& texts);

}  // namespace quillmon::testing
