#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/daemonset_manifest.h"
#include "support/exporter_process.h"

namespace quillmon::testing {

// One `podman run` of the exporter's image in the foreground: its output is
// the container's, SIGTERM to it reaches the container, and its exit status
// is the container's.
struct ContainerRun {
  std::string image;
  std::string name;
  std::vector<std::string> args;  // after the image: the entrypoint's arguments
  std::vector<HostMount> mounts;
  std::uint16_t containerPort = 9124;
  std::uint16_t publishedPort = 0;  // published on 127.0.0.1 only
  std::optional<std::string> user;  // "uid:gid"; the image's own when empty
  bool readOnlyRootFilesystem = false;
  bool noNewPrivileges = false;
  std::vector<std::string> capabilitiesDrop;
  std::vector<std::string> capabilitiesAdd;
  std::optional<std::uint64_t> memoryBytes;
  std::string cpus;  // podman's --cpus, "0.2"; empty: no limit
};

// The podman run given by the DaemonSet's container: its arguments, host
// mounts, user, root file system, privilege escalation, capabilities and
// limits (a sanitized binary is not held to the memory limit: it needs
// several times the shipped one's memory).
ContainerRun RunOfManifest(const ExporterContainer& container, std::string image, std::string name,
                           std::uint16_t publishedPort, bool sanitized);

// The command line of `podman run` for `run`. Besides what `run` says it
// passes explicit open-files and process limits: podman's defaults are
// above what these machines let the runtime set.
std::vector<std::string> PodmanRunArguments(const ContainerRun& run);

// The process options that run `run` with podman.
ExporterProcess::Options PodmanProcess(const ContainerRun& run);

// Puts the calling process (single-threaded still) into a private mount
// namespace without the cgroup2 hierarchy that these machines mount at
// /sys/fs/cgroup/unified beside the v1 controllers, which makes podman fail.
// Every podman started afterwards shares that namespace, so the network
// namespaces it mounts stay visible to the later podman commands. An error
// text when it cannot.
std::optional<std::string> EnterPodmanMountNamespace();

// Why podman cannot run `image` on this machine (not root, not installed,
// or the engine failed to start a container: exit status 125 with its own
// message), or nullopt when it ran the image's binary with --version. An
// image that is missing, or a binary that fails in it, is no such reason:
// nullopt, and the test goes on to fail.
std::optional<std::string> ContainerRuntimeUnavailable(const std::string& image);

// Removes the container `name` if it still exists (a test that failed
// before stopping it).
void RemoveContainer(const std::string& name);

// The effective capability set of process `pid` as /proc shows it (the
// CapEff line's hex digits), or nullopt.
std::optional<std::uint64_t> EffectiveCapabilities(int pid);

// The capability mask of names as Kubernetes writes them ("DAC_READ_SEARCH",
// "PERFMON"); nullopt for an unknown name.
std::optional<std::uint64_t> CapabilityMask(const std::vector<std::string>& names);

}  // namespace quillmon::testing
