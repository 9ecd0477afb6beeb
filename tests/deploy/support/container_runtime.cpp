/*
 * Turns the container read from the manifest into a podman command line, and finds out whether
 * this machine can run it. RunOfManifest copies the manifest's fields into a ContainerRun,
 * PodmanRunArguments renders that as arguments, and PodmanProcess hands them to ExporterProcess.
 * The mount namespace has to be entered before the first podman, the availability probe included,
 * since child processes inherit it. The probe and the clean-up go through a shell and therefore
 * quote their operands. The two capability functions produce masks with the same bit layout, so a
 * live process can be compared with the manifest's list.
 */
#include "support/container_runtime.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

#include "support/command_output.h"

namespace quillmon::testing {
namespace {

constexpr const char* kPodman = "/usr/bin/podman";
constexpr const char* kUnifiedCgroup = "/sys/fs/cgroup/unified";

// podman asks the runtime for its own default limits (open files 1048576),
// which the runtime may not set on these machines. These are within what
// they allow, capped by this process's hard limits, and far above what the
// exporter needs (a descriptor per connection and perf event, a thread per
// scrape).
std::vector<std::string> Limits() {
  const auto limit = [](int resource, rlim_t wanted) {
    rlimit current{};
    // When the limit cannot be read, the wanted value is used as it is. An unlimited hard limit is
    // the largest rlim_t, so the minimum is then the wanted value; a hard limit of 4096 turns 8192
    // open files into 4096.
    if (::getrlimit(resource, &current) != 0) return wanted;
    return std::min(current.rlim_max, wanted);
  };
  const rlim_t files = limit(RLIMIT_NOFILE, 8192);
  const rlim_t processes = limit(RLIMIT_NPROC, 4096);
  // Soft and hard limit are the same number, so the process has the full allowance from the start.
  return {fmt::format("--ulimit=nofile={}:{}", files, files),
          fmt::format("--ulimit=nproc={}:{}", processes, processes)};
}

bool IsMountPoint(const char* path) {
  std::ifstream mounts("/proc/self/mountinfo");
  for (std::string line; std::getline(mounts, line);) {
    // Fields: id, parent, major:minor, root, mount point, ...
    std::size_t at = 0;
    // Each round moves `at` just past the next space. In "36 35 98:0 / /sys rw" four rounds skip
    // "36", "35", "98:0" and "/", leaving `at` on "/sys". A line with too few fields ends with
    // npos and is passed over.
    for (int field = 0; field < 4 && at != std::string::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string::npos) ++at;
    }
    if (at == std::string::npos) continue;
    const std::size_t end = line.find(' ', at);
    // The whole field must be equal: a mount at /sys/fs/cgroup does not count as one at
    // /sys/fs/cgroup/unified.
    if (line.compare(at, end - at, path) == 0) return true;
  }
  return false;
}

std::string ShellQuote(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: a'b becomes 'a'\''b'. Empty text becomes '', which is still one
      // argument.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

}  // namespace

ContainerRun RunOfManifest(const ExporterContainer& container, std::string image, std::string name,
                           std::uint16_t publishedPort, bool sanitized) {
  ContainerRun run;
  run.image = std::move(image);
  run.name = std::move(name);
  run.args = container.args;
  run.mounts = container.mounts;
  run.containerPort = container.containerPort;
  run.publishedPort = publishedPort;
  run.readOnlyRootFilesystem = container.readOnlyRootFilesystem;
  // Kubernetes implements allowPrivilegeEscalation: false as the kernel's no_new_privs flag, hence
  // the inversion. A manifest that is silent about it leaves the field true, and no option is
  // passed.
  run.noNewPrivileges = !container.allowPrivilegeEscalation;
  run.capabilitiesDrop = container.capabilitiesDrop;
  run.capabilitiesAdd = container.capabilitiesAdd;
  // User 1000 with group 2000 gives "1000:2000", and without a group "1000". With no user set, the
  // image's own user applies.
  if (container.runAsUser) {
    run.user = std::to_string(*container.runAsUser) +
               (container.runAsGroup ? ":" + std::to_string(*container.runAsGroup) : "");
  }
  if (!sanitized) run.memoryBytes = MemoryQuantityBytes(container.memoryLimit);
  // "200m" is 0.2 of a CPU, "1" one CPU.
  if (container.cpuLimit.ends_with('m')) {
    // std::stod stops at the "m", so "200m" is read as 200 and becomes "0.200".
    run.cpus = fmt::format("{:.3f}", std::stod(container.cpuLimit) / 1000.0);
  } else {
    run.cpus = container.cpuLimit;
  }
  return run;
}

std::vector<std::string> PodmanRunArguments(const ContainerRun& run) {
  std::vector<std::string> args = {"run", "--rm", "--name=" + run.name};
  const std::vector<std::string> limits = Limits();
  args.insert(args.end(), limits.begin(), limits.end());
  args.push_back(fmt::format("--publish=127.0.0.1:{}:{}", run.publishedPort, run.containerPort));
  for (const HostMount& mount : run.mounts) {
    args.push_back(fmt::format("--volume={}:{}:{}", mount.hostPath, mount.mountPath,
                               mount.readOnly ? "ro" : "rw"));
  }
  if (run.user) args.push_back("--user=" + *run.user);
  if (run.readOnlyRootFilesystem) args.push_back("--read-only");
  if (run.noNewPrivileges) args.push_back("--security-opt=no-new-privileges");
  // Dropping "ALL" and adding names leaves the container with just the added ones.
  for (const std::string& cap : run.capabilitiesDrop) args.push_back("--cap-drop=" + cap);
  for (const std::string& cap : run.capabilitiesAdd) args.push_back("--cap-add=" + cap);
  if (run.memoryBytes) args.push_back(fmt::format("--memory={}b", *run.memoryBytes));
  if (!run.cpus.empty()) args.push_back("--cpus=" + run.cpus);
  // Podman's own options must come before the image; whatever follows it goes to the entrypoint.
  args.push_back(run.image);
  args.insert(args.end(), run.args.begin(), run.args.end());
  return args;
}

ExporterProcess::Options PodmanProcess(const ContainerRun& run) {
  // `mounts` stays empty here because the host's directories are already in the arguments as
  // --volume.
  return {.binary = kPodman, .args = PodmanRunArguments(run), .workDir = {}, .mounts = {}};
}

std::optional<std::string> EnterPodmanMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    return fmt::format("unshare(CLONE_NEWNS): {} (errno {})", std::strerror(errno), errno);
  }
  // Where / is a shared mount, as systemd sets it up, the unmount below would also reach the
  // host's namespace. It must therefore come after this call.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return fmt::format("making / private: {} (errno {})", std::strerror(errno), errno);
  }
  // Unmounting a path that is no mount point is an error, so machines without this hierarchy skip
  // it. MNT_DETACH succeeds even while something still uses the mount.
  if (IsMountPoint(kUnifiedCgroup) && ::umount2(kUnifiedCgroup, MNT_DETACH) != 0) {
    return fmt::format("unmounting {}: {} (errno {})", kUnifiedCgroup, std::strerror(errno), errno);
  }
  return std::nullopt;
}

std::optional<std::string> ContainerRuntimeUnavailable(const std::string& image) {
  if (::geteuid() != 0) return "podman's storage and networks here need root";
  if (::access(kPodman, X_OK) != 0) return "podman is not installed (scripts/install-deps.sh)";
  // Bounded: podman waiting on a lock or a hung runtime fails the probe.
  std::string command = "timeout 120 " + std::string(kPodman) + " run --rm";
  for (const std::string& limit : Limits()) command += " " + limit;
  // The redirection puts podman's error text into the output that is searched below. The probe
  // needs no network, so it does not ask for one.
  command += " --network=none " + ShellQuote(image) + " --version 2>&1";
  const CommandOutput probe = RunCommand(command);
  const bool imageMissing = probe.output.find("image not known") != std::string::npos ||
                            probe.output.find("no such image") != std::string::npos;
  // Podman also exits with 125 when the image is missing, so the status alone cannot tell that
  // from an engine that does not work; the message decides.
  if (probe.exitStatus == 125 && !imageMissing) {
    return "podman cannot start a container here: " + probe.output;
  }
  return std::nullopt;
}

void RemoveContainer(const std::string& name) {
  // --time=0 kills a running container without a grace period. The result is ignored because --rm
  // has often removed the container already.
  RunCommand("timeout 60 " + std::string(kPodman) + " rm --force --time=0 " + ShellQuote(name) +
             " >/dev/null 2>&1");
}

std::optional<std::uint64_t> EffectiveCapabilities(int pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("CapEff:")) continue;
    // The digits follow a tab, which std::stoull skips: "CapEff:\t0000000000000004" gives 4, the
    // mask of DAC_READ_SEARCH alone. A process that is gone has no status file, so the loop never
    // runs and the result is nullopt.
    return std::stoull(line.substr(std::strlen("CapEff:")), nullptr, 16);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> CapabilityMask(const std::vector<std::string>& names) {
  static constexpr std::pair<std::string_view, int> kKnown[] = {
      {"DAC_READ_SEARCH", CAP_DAC_READ_SEARCH},
      {"PERFMON", CAP_PERFMON},
      {"SYS_ADMIN", CAP_SYS_ADMIN},
      {"NET_BIND_SERVICE", CAP_NET_BIND_SERVICE},
      {"DAC_OVERRIDE", CAP_DAC_OVERRIDE},
      {"SYS_RAWIO", CAP_SYS_RAWIO}};
  std::uint64_t mask = 0;
  for (const std::string& name : names) {
    bool found = false;
    for (const auto& [known, bit] : kKnown) {
      if (name == known) {
        // The one is widened before the shift because PERFMON is bit 38, beyond a 32-bit int. With
        // DAC_READ_SEARCH (bit 2) the mask is 0x4000000004.
        mask |= std::uint64_t{1} << bit;
        found = true;
      }
    }
    // One unknown name voids the whole result, so a caller never compares against a partial mask.
    // "ALL" is unknown here as well; an empty list gives 0.
    if (!found) return std::nullopt;
  }
  return mask;
}

}  // namespace quillmon::testing
