// The container image, run with podman: over a fixture hardware tree mounted
// at /host/sys it serves the page the same binary serves over that tree
// directly, as its unprivileged user, and stops cleanly on SIGTERM; and run
// exactly as the DaemonSet manifest gives it (arguments, host mounts, user,
// read-only root, no privilege escalation, capabilities, limits) it answers
// its liveness probe and serves the host's page with those capabilities.
// Skipped, with the reason, where podman cannot run a container at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "support/command_output.h"
#include "support/container_runtime.h"
#include "support/daemonset_manifest.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/running_exporter.h"
#include "support/test_server.h"
#include "support/tls_files.h"

namespace quillmon::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixtures = QUILLMON_FIXTURES_DIR;
const std::string kImage = QUILLMON_TEST_IMAGE;
const std::string kDaemonSet =
    std::string(QUILLMON_SOURCE_DIR) + "/packaging/kubernetes/daemonset.yaml";
// The user the image runs as (packaging/image/build-image.sh).
constexpr int kImageUser = 65532;

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Once per process: the namespace holds for every podman started later.
    static const std::optional<std::string> unavailable = [] {
      if (::geteuid() != 0) return std::optional<std::string>("podman's storage needs root");
      if (const auto error = EnterPodmanMountNamespace()) return error;
      return ContainerRuntimeUnavailable(kImage);
    }();
    if (unavailable) GTEST_SKIP() << "no container runtime: " << *unavailable;
    name_ = "quillmon-test-" + std::to_string(::getpid());
    port_ = FreeLoopbackPort();
    ASSERT_NE(port_, 0);
  }

  void TearDown() override {
    if (!name_.empty()) RemoveContainer(name_);
  }

  // Starts `run` and waits until the exporter inside listens on `scheme`
  // and its published port answers: `answers` says when it does (by
  // default, /healthz over plain HTTP answers 200).
  ::testing::AssertionResult Start(const ContainerRun& run, const std::string& scheme = "http",
                                   std::function<bool()> answers = {}) {
    if (!answers) {
      answers = [this] {
        HttpClient client("127.0.0.1", port_, std::chrono::seconds(5));
        const auto health = client.Get("/healthz");
        return health && health->status == 200;
      };
    }
    podman_.emplace(PodmanProcess(run));
    if (!podman_->Start()) return ::testing::AssertionFailure() << "podman did not start";
    if (!podman_->WaitForStdout("Listening and serving quillmon on [" + scheme + "://0.0.0.0:9124]",
                                std::chrono::seconds(60))) {
      return ::testing::AssertionFailure()
             << "the container did not listen: " << podman_->Stdout() << podman_->Stderr();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (answers()) return ::testing::AssertionSuccess();
      ::usleep(100'000);
    }
    return ::testing::AssertionFailure()
           << "the published port 127.0.0.1:" << port_ << " did not answer";
  }

  // The container's process id on this host.
  int ContainerPid() const {
    const auto pid = RunCommand("timeout 60 podman inspect --format '{{.State.Pid}}' " + name_);
    return pid.exitStatus == 0 ? std::atoi(pid.output.c_str()) : 0;
  }

  // SIGTERM to podman reaches the exporter; its exit status comes back.
  void ExpectCleanStop() {
    podman_->Signal(SIGTERM);
    const auto end = podman_->WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(end.has_value()) << "the container did not stop";
    EXPECT_EQ(end->exitStatus, 0) << podman_->Stderr();
  }

  std::string name_;
  std::uint16_t port_ = 0;
  std::optional<ExporterProcess> podman_;
};

// The demo's hardware: the three fixture trees merged and an mdstat, as the
// host's /sys and /proc below a directory.
class DemoHost {
 public:
  DemoHost() {
    for (const char* tree : {"server", "hwmon-desktop", "laptop"}) {
      fs::copy(kFixtures + "/" + tree + "/sys", dir_.Path("sys"),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                   fs::copy_options::skip_existing);
    }
    dir_.MakeDir("proc");
    fs::copy_file(kFixtures + "/mdstat/raid1_bitmap.txt", dir_.Path("proc/mdstat"));
    // The container's user reads the copies as it reads the host's files
    // (the copies keep the tree's modes; the temporary directory is 0700).
    fs::permissions(dir_.Root(),
                    fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                        fs::perms::others_exec,
                    fs::perm_options::add);
  }
  std::string Sys() const { return dir_.Path("sys"); }
  std::string Proc() const { return dir_.Path("proc"); }

 private:
  FixtureTree dir_;
};

TEST_F(ContainerTest, ServesTheMountedTreeAsTheBinaryDoesOutsideAsItsOwnUser) {
  const DemoHost host;
  // The perf counters would be this machine's, and the process metrics
  // each process's own: both differ between two runs.
  const std::vector<std::string> args = {"--path.sysfs=/host/sys", "--path.procfs=/host/proc",
                                         "--collector.perf.disabled",
                                         "--web.disable-exporter-metrics"};
  ContainerRun run;
  run.image = kImage;
  run.name = name_;
  run.args = args;
  run.mounts = {{host.Sys(), "/host/sys", true}, {host.Proc(), "/host/proc", true}};
  run.publishedPort = port_;
  run.readOnlyRootFilesystem = true;
  run.noNewPrivileges = true;
  run.capabilitiesDrop = {"ALL"};
  ASSERT_TRUE(Start(run));

  RunningExporter outside(QUILLMON_BINARY,
                          {.args = {"--path.sysfs=" + host.Sys(), "--path.procfs=" + host.Proc(),
                                    "--collector.perf.disabled", "--web.disable-exporter-metrics"},
                           .mounts = {},
                           .procFiles = {}});
  ASSERT_TRUE(outside.Start());
  const auto expected = outside.Client().Get("/metrics");
  ASSERT_TRUE(expected.has_value());
  ASSERT_EQ(expected->status, 200u) << expected->body;
  EXPECT_TRUE(outside.Stop());

  HttpClient client("127.0.0.1", port_);
  const auto page = client.Get("/metrics");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  ASSERT_EQ(page->status, 200u) << page->body;
  // The tree's hardware from every class, read below /host/sys and /host/proc.
  EXPECT_THAT(page->body, HasSubstr("product_name=\"PowerEdge R650\""));
  EXPECT_THAT(page->body, HasSubstr("node_md_state{device=\"md5\",state=\"resync\"} 1"));
  EXPECT_THAT(page->body, HasSubstr("node_power_supply_capacity{power_supply=\"BAT0\"} 87"));
  EXPECT_EQ(page->body, expected->body);

  // The image's own user, with no capability.
  const int pid = ContainerPid();
  ASSERT_GT(pid, 0);
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line) && !line.starts_with("Uid:")) {
  }
  EXPECT_THAT(line, ::testing::MatchesRegex("Uid:\\s+" + std::to_string(kImageUser) + "\\s.*"));
  EXPECT_EQ(EffectiveCapabilities(pid), 0u);

  // The log, after the configuration as before it, goes to standard error:
  // the root file system has no place for a log file.
  EXPECT_THAT(podman_->Stderr(), HasSubstr("Server is running on 0.0.0.0:9124"));
  ExpectCleanStop();
  EXPECT_THAT(podman_->Stderr(), HasSubstr("Server gracefully stopped"));
  EXPECT_THAT(podman_->Stderr(), Not(HasSubstr("log file")));
  EXPECT_THAT(podman_->Stderr(), Not(HasSubstr("Failed to write to log")));
}

// TLS and basic auth load OpenSSL at start, which the image ships beside
// the libraries the binary links.
TEST_F(ContainerTest, ServesTlsAndBasicAuthWithTheOpenSslItShips) {
  if (!HaveCommand("curl")) GTEST_SKIP() << "curl is missing";
  const DemoHost host;
  FixtureTree web;
  ASSERT_TRUE(MakeSelfSignedCertificate(web.Path("cert.pem"), web.Path("key.pem"), "localhost"));
  web.WriteFile("web.yml",
                "tls_server_config:\n"
                "  cert_file: /etc/quillmon-web/cert.pem\n"
                "  key_file: /etc/quillmon-web/key.pem\n"
                "basic_auth_users:\n"
                "  prometheus: " +
                    BcryptHashOf("scrape-secret") + "\n");
  // The container's user reads them through the read-only mount.
  fs::permissions(web.Root(), fs::perms::others_read | fs::perms::others_exec,
                  fs::perm_options::add);
  fs::permissions(web.Path("key.pem"), fs::perms::others_read, fs::perm_options::add);

  ContainerRun run;
  run.image = kImage;
  run.name = name_;
  run.args = {"--path.sysfs=/host/sys", "--path.procfs=/host/proc", "--collector.perf.disabled",
              "--web.config.file=/etc/quillmon-web/web.yml"};
  run.mounts = {{host.Sys(), "/host/sys", true},
                {host.Proc(), "/host/proc", true},
                {web.Root(), "/etc/quillmon-web", true}};
  run.publishedPort = port_;
  run.readOnlyRootFilesystem = true;
  run.noNewPrivileges = true;
  run.capabilitiesDrop = {"ALL"};
  // The HTTP status curl got for `path` over TLS, trusting the certificate,
  // with `credentials` ("" for none).
  const auto status = [&](const std::string& path, const std::string& credentials) {
    std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 10 --cacert " +
                          web.Path("cert.pem") + " --resolve localhost:" + std::to_string(port_) +
                          ":127.0.0.1";
    if (!credentials.empty()) command += " -u " + credentials;
    return RunCommand(command + " https://localhost:" + std::to_string(port_) + path).output;
  };
  ASSERT_TRUE(
      Start(run, "https", [&] { return status("/healthz", "prometheus:scrape-secret") == "200"; }));

  EXPECT_EQ(status("/metrics", ""), "401");
  EXPECT_EQ(status("/metrics", "prometheus:wrong"), "401");
  const CommandOutput page = RunCommand(
      "curl -s --max-time 10 --cacert " + web.Path("cert.pem") +
      " --resolve localhost:" + std::to_string(port_) +
      ":127.0.0.1 -u prometheus:scrape-secret https://localhost:" + std::to_string(port_) +
      "/metrics");
  EXPECT_EQ(page.exitStatus, 0);
  EXPECT_THAT(page.output, HasSubstr("product_name=\"PowerEdge R650\""));
  ExpectCleanStop();
}

TEST_F(ContainerTest, RunsAsTheDaemonSetGivesItAndAnswersItsProbe) {
  const ExporterContainer container = ContainerOf(LoadManifest(kDaemonSet), "quillmon");
  ASSERT_EQ(container.livenessPort, container.portName);
  const ContainerRun run = RunOfManifest(container, kImage, name_, port_, QUILLMON_SANITIZED != 0);
  ASSERT_TRUE(run.memoryBytes.has_value() || QUILLMON_SANITIZED != 0) << container.memoryLimit;
  // Exactly the manifest's mounts and arguments: the host's own /sys and /proc.
  ASSERT_FALSE(run.mounts.empty());
  ASSERT_TRUE(Start(run)) << ::testing::PrintToString(PodmanRunArguments(run));

  HttpClient client("127.0.0.1", port_);
  const auto probe = client.Get(container.livenessPath);
  ASSERT_TRUE(probe.has_value());
  EXPECT_EQ(probe->status, 200u);
  EXPECT_THAT(probe->body, HasSubstr("\"status\":\"ok\""));

  const auto page = client.Get("/metrics");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->status, 200u) << page->body;

  const int pid = ContainerPid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(EffectiveCapabilities(pid), CapabilityMask(container.capabilitiesAdd));
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string text((std::istreambuf_iterator<char>(status)),
                         std::istreambuf_iterator<char>());
  EXPECT_THAT(text, ::testing::ContainsRegex("NoNewPrivs:\\s+1"));
  EXPECT_THAT(text, ::testing::ContainsRegex("Uid:\\s+" + std::to_string(*container.runAsUser)));
  ExpectCleanStop();
}

}  // namespace
}  // namespace quillmon::testing
