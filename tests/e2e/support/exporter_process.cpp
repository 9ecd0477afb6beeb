/*
 * Starts the program as a child process with its output going to two files, and lets a test wait
 * for it, signal it and collect its end by polling. Start comes first, as it sets pid_. Running
 * reaps the child and fills end_, and both WaitListening and WaitExit go through it. Once end_ is
 * set, the pid is no longer signalled or waited for, because the system may give it to another
 * process. The output is read back from the files, so it can still be read after the child has
 * ended.
 */
#include "support/exporter_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/socket_address.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

// One blocking connection attempt, closed again on return; the server sees each probe as a short
// connection without a request.
bool Connectable(const ListenAddress& address) {
  const auto target = ParseSocketAddress(address.host, address.port);
  if (!target) return false;
  UniqueFd fd(::socket(target->family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return fd && ::connect(fd.Get(), target->Get(), target->length) == 0;
}

// "... on [http://127.0.0.1:9124]" gives 127.0.0.1 and 9124; "[http://[::1]:9124]"
// gives ::1; "[https://...]" the same.
std::optional<ListenAddress> ParseListeningLine(std::string_view output) {
  const auto line = output.find("Listening and serving ");
  if (line == std::string_view::npos) return std::nullopt;
  const auto scheme = output.find("://", line);
  const auto open = output.find('[', line);
  // Searching for the bracket together with its newline skips the "]" inside "[::1]" and leaves a
  // half-written line unparsed until a later poll.
  const auto close = output.find("]\n", line);
  if (open == std::string_view::npos || scheme == std::string_view::npos ||
      close == std::string_view::npos || close < scheme || scheme < open) {
    return std::nullopt;
  }
  const std::string_view hostPort = output.substr(scheme + 3, close - scheme - 3);
  // The last colon separates the port, since an IPv6 host has colons of its own: "[::1]:9124"
  // splits into "[::1]" and "9124".
  const auto colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = hostPort.substr(0, colon);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  ListenAddress address{std::string(host), 0};
  const auto portText = hostPort.substr(colon + 1);
  // Text that is not a number, or is out of range, leaves the port at 0.
  std::from_chars(portText.data(), portText.data() + portText.size(), address.port);
  return address;
}

// In the child after fork: a private mount namespace with `mounts` made in
// order. Only system calls here; a failure names the mount on standard error.
bool MakeMounts(const std::vector<Mount>& mounts) {
  // Without mounts no namespace is made, so such runs do not need root.
  if (mounts.empty()) return true;
  const auto report = [](const char* what, const std::string& path) {
    constexpr std::string_view kPrefix = "test harness: cannot ";
    (void)!::write(STDERR_FILENO, kPrefix.data(), kPrefix.size());
    (void)!::write(STDERR_FILENO, what, std::char_traits<char>::length(what));
    (void)!::write(STDERR_FILENO, path.data(), path.size());
    (void)!::write(STDERR_FILENO, "\n", 1);
    return false;
  };
  if (::unshare(CLONE_NEWNS) != 0) return report("unshare the mount namespace", "");
  // A new namespace can still share mount events with the old one; without this step the mounts
  // below could show up on the host.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return report("make the mounts private", "");
  }
  for (const Mount& m : mounts) {
    // An empty fsType asks for a bind mount of source, with the mounts beneath it; otherwise a
    // file system of that type is mounted.
    const bool bind = m.fsType.empty();
    if (::mount(m.source.c_str(), m.target.c_str(), bind ? nullptr : m.fsType.c_str(),
                bind ? MS_BIND | MS_REC : 0, nullptr) != 0) {
      return report("mount ", m.target);
    }
  }
  return true;
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool CanMountNamespaces() {
  return ::geteuid() == 0;
}

ExporterProcess::ExporterProcess(Options options) : options_(std::move(options)) {}

// A child not yet reaped is killed and waited for, so a test that fails halfway leaves neither a
// running process nor a zombie.
ExporterProcess::~ExporterProcess() {
  if (pid_ > 0 && !end_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// True means only that the fork worked. Later failures show up as the child's exit status: 125 for
// the mounts, 126 for the redirection or working directory, 127 for the exec.
bool ExporterProcess::Start() {
  const std::string stdoutPath = outputDir_.Path("stdout");
  const std::string stderrPath = outputDir_.Path("stderr");
  UniqueFd out(::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  UniqueFd err(::open(stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out || !err) return false;

  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a child of a threaded process.
  std::vector<std::string> argStore{options_.binary};
  argStore.insert(argStore.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  // These pointers refer to the strings in argStore, which must not change from here on.
  for (auto& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const char* workDir = options_.workDir.empty() ? nullptr : options_.workDir.c_str();

  pid_ = ::fork();
  if (pid_ < 0) return false;
  if (pid_ == 0) {
    // The signal mask survives fork and exec, so it is cleared to let the signals a test sends
    // reach the program.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(out.Get(), STDOUT_FILENO) < 0 || ::dup2(err.Get(), STDERR_FILENO) < 0) ::_exit(126);
    // The mounts come before chdir, so the working directory is looked up with them in place.
    if (!MakeMounts(options_.mounts)) ::_exit(125);
    if (workDir != nullptr && ::chdir(workDir) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return true;
}

bool ExporterProcess::Running() {
  if (pid_ <= 0 || end_) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 at once while the child still runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  end_ = WIFEXITED(status) ? ProcessEnd{WEXITSTATUS(status), std::nullopt}
                           : ProcessEnd{std::nullopt, WTERMSIG(status)};
  return false;
}

std::optional<ListenAddress> ExporterProcess::WaitListening(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto address = ParseListeningLine(Stdout()); address && Connectable(*address)) {
      return address;
    }
    // A child that has ended will not start listening, so there is no point in waiting out the
    // bound.
    if (!Running()) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return std::nullopt;
}

bool ExporterProcess::waitForText(const std::string& path, std::string_view text,
                                  std::chrono::milliseconds bound) const {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  // The file is read before the clock is checked, so even a bound of zero gets one look. An ended
  // child is not noticed here: the wait then lasts the full bound.
  for (;;) {
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollStep);
  }
}

bool ExporterProcess::WaitForStdout(std::string_view text, std::chrono::milliseconds bound) const {
  return waitForText(outputDir_.Path("stdout"), text, bound);
}

bool ExporterProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds bound) const {
  return waitForText(outputDir_.Path("stderr"), text, bound);
}

void ExporterProcess::Signal(int signal) const {
  if (pid_ > 0 && !end_) ::kill(pid_, signal);
}

// An empty result means that the child outlived the bound, or was never started.
std::optional<ProcessEnd> ExporterProcess::WaitExit(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPollStep);
  }
  return end_;
}

std::string ExporterProcess::Stdout() const {
  return ReadWholeFile(outputDir_.Path("stdout"));
}

std::string ExporterProcess::Stderr() const {
  return ReadWholeFile(outputDir_.Path("stderr"));
}

bool ContainsInOrder(std::string_view haystack, const std::vector<std::string>& texts) {
  std::size_t from = 0;
  for (const auto& text : texts) {
    const auto at = haystack.find(text, from);
    if (at == std::string_view::npos) return false;
    // The search goes on behind the match, so the same text listed twice must occur twice.
    from = at + text.size();
  }
  return true;
}

}  // namespace quillmon::testing
