#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillmon::testing {

// A host directory shown inside a container.
struct HostMount {
  std::string hostPath;
  std::string mountPath;
  bool readOnly = false;
};

// What the DaemonSet's exporter container is run with, as its manifest
// gives it: the fields a container runtime turns into the process's
// arguments, mounts, identity and limits.
struct ExporterContainer {
  std::string image;
  std::vector<std::string> args;
  std::vector<HostMount> mounts;  // volumeMounts joined with their hostPath volumes
  std::optional<std::int64_t> runAsUser;
  std::optional<std::int64_t> runAsGroup;
  bool runAsNonRoot = false;
  bool readOnlyRootFilesystem = false;
  bool allowPrivilegeEscalation = true;  // Kubernetes' default
  std::vector<std::string> capabilitiesDrop;
  std::vector<std::string> capabilitiesAdd;
  std::string memoryLimit;  // as written: "128Mi"
  std::string cpuLimit;     // as written: "200m"
  std::string portName;
  std::uint16_t containerPort = 0;
  std::string livenessPath;
  std::string livenessPort;  // a port's name or number, as written
};

// Loads the one document of `path`; throws YAML::Exception when it does not
// parse.
YAML::Node LoadManifest(const std::string& path);

// The container named `name` of a DaemonSet document. Throws
// std::runtime_error naming what is missing (no such container, a volume
// mount without a hostPath volume).
ExporterContainer ContainerOf(const YAML::Node& daemonSet, const std::string& name);

// A Kubernetes memory quantity ("128Mi", "32M", "1Gi", "1048576") in bytes;
// nullopt for anything else.
std::optional<std::uint64_t> MemoryQuantityBytes(const std::string& quantity);

}  // namespace quillmon::testing
