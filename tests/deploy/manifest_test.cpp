// The Kubernetes manifests of packaging/kubernetes: each parses, and the
// fields that decide how the exporter runs agree with what the rest of the
// project says: the image's user, configuration and version, the README's
// capability table, the systemd unit's memory limit, the health route, the
// job name the alerts expect.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/daemonset_manifest.h"

namespace quillmon::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// kManifests below is built from this at static initialization, which runs in order of definition
// within one file, so this constant must stay above it.
const std::string kSource = QUILLMON_SOURCE_DIR;
const std::string kManifests = kSource + "/packaging/kubernetes";

// A file that cannot be opened gives an empty list and no error, so a caller that depends on
// finding something has to assert that it did.
std::vector<std::string> LinesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The first submatch of `pattern` on a line of `path`, or "".
std::string Find(const std::string& path, const std::string& pattern) {
  const std::regex re(pattern);
  for (const std::string& line : LinesOf(path)) {
    std::smatch match;
    // std::getline has removed the newline, so ^ and $ in a pattern mean the whole line. The first
    // matching line wins: with the USER_ID pattern used below, "readonly USER_ID=1000" gives
    // "1000".
    if (std::regex_search(line, match, re)) return match[1];
  }
  return "";
}

// Values are taken as text, so an unquoted number or boolean compares by its spelling. A map
// without entries gives an empty result, which Selects then refuses as a selector.
std::map<std::string, std::string> Labels(const YAML::Node& node) {
  std::map<std::string, std::string> labels;
  for (const auto& entry : node)
    labels[entry.first.as<std::string>()] = entry.second.as<std::string>();
  return labels;
}

// Whether every label of `selector` is in `labels` with the same value.
bool Selects(const std::map<std::string, std::string>& selector,
             const std::map<std::string, std::string>& labels) {
  // To Kubernetes an empty selector matches every pod. Here it counts as no match, so a manifest
  // that lost its matchLabels fails instead of passing with nothing compared.
  if (selector.empty()) return false;
  for (const auto& [name, value] : selector) {
    const auto found = labels.find(name);
    if (found == labels.end() || found->second != value) return false;
  }
  return true;
}

class ManifestTest : public ::testing::Test {
 protected:
  // Runs anew for each test, so no test sees nodes another one touched. If loading throws,
  // googletest reports the exception as a failure and skips the test's body.
  void SetUp() override {
    daemonSet_ = LoadManifest(kManifests + "/daemonset.yaml");
    container_ = ContainerOf(daemonSet_, "quillmon");
    podLabels_ = Labels(daemonSet_["spec"]["template"]["metadata"]["labels"]);
  }

  YAML::Node daemonSet_;
  ExporterContainer container_;
  std::map<std::string, std::string> podLabels_;
};

TEST_F(ManifestTest, EachManifestIsOneKubernetesObjectOfTheMonitoringNamespace) {
  const struct {
    std::string file, apiVersion, kind;
  } kObjects[] = {{"daemonset.yaml", "apps/v1", "DaemonSet"},
                  {"podmonitor.yaml", "monitoring.coreos.com/v1", "PodMonitor"},
                  {"networkpolicy.yaml", "networking.k8s.io/v1", "NetworkPolicy"}};
  for (const auto& object : kObjects) {
    SCOPED_TRACE(object.file);
    // LoadAllFromFile counts every document of the file, whereas the LoadFile used elsewhere
    // returns the first one alone and would not notice a second after "---".
    const auto documents = YAML::LoadAllFromFile(kManifests + "/" + object.file);
    ASSERT_EQ(documents.size(), 1u);
    EXPECT_EQ(documents[0]["apiVersion"].as<std::string>(), object.apiVersion);
    EXPECT_EQ(documents[0]["kind"].as<std::string>(), object.kind);
    EXPECT_EQ(documents[0]["metadata"]["name"].as<std::string>(), "quillmon");
    EXPECT_EQ(documents[0]["metadata"]["namespace"].as<std::string>(), "monitoring");
  }
  // The API server rejects a DaemonSet whose selector does not match its own pod template's
  // labels. The pod may carry more labels than the selector names.
  EXPECT_TRUE(Selects(Labels(daemonSet_["spec"]["selector"]["matchLabels"]), podLabels_));
}

TEST_F(ManifestTest, TheContainerReadsTheHostsTreesReadOnlyAtHost) {
  EXPECT_THAT(container_.args, ElementsAre("--path.sysfs=/host/sys", "--path.procfs=/host/proc"));
  // The loop below indexes both entries, so a wrong count has to stop the test here. Mounts are
  // compared by position: the manifest must list /sys before /proc.
  ASSERT_EQ(container_.mounts.size(), 2u);
  const struct {
    std::string host, container;
  } kTrees[] = {{"/sys", "/host/sys"}, {"/proc", "/host/proc"}};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(container_.mounts[i].hostPath, kTrees[i].host);
    EXPECT_EQ(container_.mounts[i].mountPath, kTrees[i].container);
    EXPECT_TRUE(container_.mounts[i].readOnly) << kTrees[i].container;
  }
  // The image of this release.
  EXPECT_TRUE(container_.image.ends_with(std::string(":") + QUILLMON_VERSION)) << container_.image;
}

TEST_F(ManifestTest, TheContainerHasTheImagesUserAndOnlyTheReadmesCapabilities) {
  const std::string imageUser =
      Find(kSource + "/packaging/image/build-image.sh", R"(^readonly USER_ID=([0-9]+)$)");
  // Stops before std::stoll, which throws on an empty string, and makes a reworded build script
  // show up as a failure.
  ASSERT_FALSE(imageUser.empty());
  EXPECT_TRUE(container_.runAsNonRoot);
  EXPECT_EQ(container_.runAsUser, std::stoll(imageUser));
  // The image's script yields one number, and the manifest must use it for both user and group.
  // Both fields are optionals, and an unset one equals no number, so leaving either out fails too.
  EXPECT_EQ(container_.runAsGroup, std::stoll(imageUser));
  EXPECT_TRUE(container_.readOnlyRootFilesystem);
  EXPECT_FALSE(container_.allowPrivilegeEscalation);
  // Read from the YAML directly because ExporterContainer has no field for "privileged". Index 0
  // means the exporter has to be the first container, and as<bool>() throws when the key is
  // absent, so the manifest must spell it out.
  const YAML::Node context =
      daemonSet_["spec"]["template"]["spec"]["containers"][0]["securityContext"];
  EXPECT_FALSE(context["privileged"].as<bool>());

  // The README's table of the capabilities the service keeps.
  std::vector<std::string> readme;
  // The capture leaves out the CAP_ prefix, because Kubernetes writes capabilities without it: a
  // row starting "| `CAP_PERFMON` |" gives "PERFMON".
  const std::regex row(R"(^\| `CAP_([A-Z_]+)` \|)");
  for (const std::string& line : LinesOf(kSource + "/README.md")) {
    std::smatch match;
    if (std::regex_search(line, match, row)) readme.push_back(match[1]);
  }
  // Without this, a reformatted table would leave nothing to compare the manifest with.
  ASSERT_FALSE(readme.empty());
  EXPECT_THAT(container_.capabilitiesDrop, ElementsAre("ALL"));
  // Order is free but the sets must agree exactly: a capability missing from either side, or
  // listed twice on one, fails.
  EXPECT_THAT(container_.capabilitiesAdd, UnorderedElementsAreArray(readme));
}

TEST_F(ManifestTest, ResourcesAndProbeMatchTheServiceAndItsImage) {
  const YAML::Node resources = daemonSet_["spec"]["template"]["spec"]["containers"][0]["resources"];
  for (const char* kind : {"requests", "limits"}) {
    for (const char* resource : {"cpu", "memory"}) {
      EXPECT_TRUE(resources[kind][resource].IsScalar()) << kind << "." << resource;
    }
  }
  // The systemd unit's MemoryMax= (its M is 1024 × 1024 bytes).
  const std::string memoryMax =
      Find(kSource + "/packaging/quillmon.service", R"(^MemoryMax=([0-9]+)M$)");
  ASSERT_FALSE(memoryMax.empty());
  // The shift multiplies by 1024 × 1024: MemoryMax=128M gives 134217728, which "128Mi" equals and
  // "128M" (128000000) does not. An unparsable limit is nullopt and equals no number.
  EXPECT_EQ(MemoryQuantityBytes(container_.memoryLimit), std::stoull(memoryMax) << 20);
  const auto request = MemoryQuantityBytes(resources["requests"]["memory"].as<std::string>());
  ASSERT_TRUE(request.has_value());
  EXPECT_LE(*request, *MemoryQuantityBytes(container_.memoryLimit));

  // The image's configuration decides the port and the metrics path.
  const YAML::Node imageConfig = YAML::LoadFile(kSource + "/packaging/image/quillmon.yaml");
  EXPECT_EQ(container_.containerPort, imageConfig["port"].as<std::uint16_t>());
  EXPECT_EQ(container_.livenessPath, "/healthz");
  // Compared as text, so the probe must refer to the port by its name; the right number would fail
  // as well.
  EXPECT_EQ(container_.livenessPort, container_.portName);

  const YAML::Node monitor = LoadManifest(kManifests + "/podmonitor.yaml");
  EXPECT_TRUE(Selects(Labels(monitor["spec"]["selector"]["matchLabels"]), podLabels_));
  // Guards the index below and keeps the pod to a single scrape endpoint.
  ASSERT_EQ(monitor["spec"]["podMetricsEndpoints"].size(), 1u);
  const YAML::Node endpoint = monitor["spec"]["podMetricsEndpoints"][0];
  // The endpoint gives the port's name, so renaming the container's port means changing the
  // PodMonitor, the probe and the network policy with it.
  EXPECT_EQ(endpoint["port"].as<std::string>(), container_.portName);
  EXPECT_EQ(endpoint["path"].as<std::string>(), imageConfig["metricsPath"].as<std::string>());
  // The job the alerts' QuillmonDown and the dashboard look for.
  EXPECT_EQ(podLabels_[monitor["spec"]["jobLabel"].as<std::string>()], "quillmon");

  const YAML::Node policy = LoadManifest(kManifests + "/networkpolicy.yaml");
  EXPECT_TRUE(Selects(Labels(policy["spec"]["podSelector"]["matchLabels"]), podLabels_));
  // Looks at the first port of the first ingress rule, so a rule placed before it would be the one
  // compared.
  EXPECT_EQ(policy["spec"]["ingress"][0]["ports"][0]["port"].as<std::string>(),
            container_.portName);
}

}  // namespace
}  // namespace quillmon::testing
