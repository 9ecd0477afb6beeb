/*
 * Flattens a DaemonSet's pod template into the plain fields a container runtime needs. ContainerOf
 * picks the container by name, joins its mounts with the pod's volumes, lays the two security
 * contexts over each other and then reads limits, port and probe. Optional entries go through
 * Strings and StringOr, which turn an absent node into an empty value, while entries read directly
 * with as<>() must be there and convert. Limits stay text until a caller passes the memory one to
 * MemoryQuantityBytes.
 */
#include "support/daemonset_manifest.h"

#include <charconv>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace quillmon::testing {
namespace {

std::vector<std::string> Strings(const YAML::Node& list) {
  std::vector<std::string> out;
  if (!list) return out;
  for (const auto& item : list) out.push_back(item.as<std::string>());
  return out;
}

std::string StringOr(const YAML::Node& node, std::string fallback = "") {
  return node ? node.as<std::string>() : std::move(fallback);
}

}  // namespace

YAML::Node LoadManifest(const std::string& path) {
  // A file that cannot be opened throws YAML::BadFile, which is a YAML::Exception too.
  return YAML::LoadFile(path);
}

ExporterContainer ContainerOf(const YAML::Node& daemonSet, const std::string& name) {
  const YAML::Node pod = daemonSet["spec"]["template"]["spec"];
  YAML::Node container;
  for (const auto& candidate : pod["containers"]) {
    // The iterator's value is a Node and a key/value pair at once. The cast selects the Node part;
    // otherwise Node's templated assignment would be chosen, which tries to convert the value.
    if (StringOr(candidate["name"]) == name) container = static_cast<const YAML::Node&>(candidate);
  }
  if (!container) throw std::runtime_error("the pod has no container named " + name);

  ExporterContainer out;
  out.image = StringOr(container["image"]);
  out.args = Strings(container["args"]);

  for (const auto& mount : container["volumeMounts"]) {
    const std::string volume = mount["name"].as<std::string>();
    // Declared inside the loop so that each mount starts with a fresh handle: assigning to a
    // YAML::Node that already refers to part of a document changes that document.
    YAML::Node hostPath;
    for (const auto& candidate : pod["volumes"]) {
      if (StringOr(candidate["name"]) == volume) hostPath = candidate["hostPath"];
    }
    if (!hostPath) throw std::runtime_error("volume mount " + volume + " has no hostPath volume");
    // The manifest's order of mounts is kept. A mount without readOnly is writable, as in
    // Kubernetes.
    out.mounts.push_back({.hostPath = hostPath["path"].as<std::string>(),
                          .mountPath = mount["mountPath"].as<std::string>(),
                          .readOnly = mount["readOnly"] && mount["readOnly"].as<bool>()});
  }

  // The container's security context overrides the pod's, field by field.
  for (const YAML::Node& context : {pod["securityContext"], container["securityContext"]}) {
    if (!context) continue;
    // A field is written only where the context has it: a pod-level user of 1000 survives a
    // container context that sets no user.
    if (context["runAsUser"]) out.runAsUser = context["runAsUser"].as<std::int64_t>();
    if (context["runAsGroup"]) out.runAsGroup = context["runAsGroup"].as<std::int64_t>();
    if (context["runAsNonRoot"]) out.runAsNonRoot = context["runAsNonRoot"].as<bool>();
    if (context["readOnlyRootFilesystem"]) {
      out.readOnlyRootFilesystem = context["readOnlyRootFilesystem"].as<bool>();
    }
    if (context["allowPrivilegeEscalation"]) {
      out.allowPrivilegeEscalation = context["allowPrivilegeEscalation"].as<bool>();
    }
    if (context["capabilities"]) {
      // Both lists are replaced together, so a context that has just "drop" leaves "add" empty.
      out.capabilitiesDrop = Strings(context["capabilities"]["drop"]);
      out.capabilitiesAdd = Strings(context["capabilities"]["add"]);
    }
  }

  out.memoryLimit = StringOr(container["resources"]["limits"]["memory"]);
  out.cpuLimit = StringOr(container["resources"]["limits"]["cpu"]);
  // The first port is the one taken. Without ports the name stays empty and the number 0.
  if (container["ports"] && container["ports"].size() > 0) {
    out.portName = StringOr(container["ports"][0]["name"]);
    out.containerPort = container["ports"][0]["containerPort"].as<std::uint16_t>();
  }
  const YAML::Node probe = container["livenessProbe"]["httpGet"];
  out.livenessPath = StringOr(probe["path"]);
  out.livenessPort = StringOr(probe["port"]);
  return out;
}

std::optional<std::uint64_t> MemoryQuantityBytes(const std::string& quantity) {
  // The empty suffix matches any text, so it must stay last; placed earlier it would catch "128Mi"
  // and fail on the letters.
  static constexpr std::pair<std::string_view, std::uint64_t> kSuffixes[] = {{"Ki", 1ull << 10},
                                                                             {"Mi", 1ull << 20},
                                                                             {"Gi", 1ull << 30},
                                                                             {"k", 1000ull},
                                                                             {"M", 1000000ull},
                                                                             {"G", 1000000000ull},
                                                                             {"", 1}};
  for (const auto& [suffix, factor] : kSuffixes) {
    if (!std::string_view(quantity).ends_with(suffix)) continue;
    const std::string_view digits =
        std::string_view(quantity).substr(0, quantity.size() - suffix.size());
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The digits must be used up completely: "1.5Gi" stops at the point and gives nullopt, as do
    // "Mi" alone, a sign and a number too large for 64 bits. "128Mi" gives 128 × 1048576 =
    // 134217728.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return std::nullopt;
    }
    return value * factor;
  }
  return std::nullopt;
}

}  // namespace quillmon::testing
