/*
 * Ties a configuration, optional /proc replacements and the exporter process into one object for a
 * test. The constructor only prepares the process; Start launches it, shows it the /proc files,
 * waits for the listener and then asks for /healthz. Both Start and Stop return gtest assertion
 * results, and most failures carry the Diagnostics text, so a test can assert on them directly.
 */
#include "support/running_exporter.h"

#include <signal.h>

namespace quillmon::testing {

RunningExporter::RunningExporter(std::string binary, Options options) {
  if (!options.procFiles.empty()) {
    proc_.emplace(options.procFiles);
    // The /proc view's mounts join the caller's own, since the process takes a single list when it
    // is built below.
    for (Mount& m : proc_->Mounts()) options.mounts.push_back(std::move(m));
  }
  process_.emplace(
      config_.Options(std::move(binary), std::move(options.args), std::move(options.mounts)));
}

::testing::AssertionResult RunningExporter::Start() {
  if (!process_->Start()) return ::testing::AssertionFailure() << "the exporter did not start";
  // The process id exists only after the launch, so this step cannot move into the constructor.
  if (proc_) proc_->ShowProcess(process_->Pid());
  if (!process_->WaitListening()) {
    return ::testing::AssertionFailure() << "the exporter did not listen\n" << Diagnostics();
  }
  // The server closes this connection itself, so that it no longer counts
  // towards a test's connection limit once Start returns.
  const auto health = Client().Get("/healthz", {{"Connection", "close"}});
  if (!health || health->status != 200) {
    return ::testing::AssertionFailure()
           << "no health answer: "
           << (health ? std::to_string(health->status) : health.error().Message()) << "\n"
           << Diagnostics();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult RunningExporter::Stop() {
  process_->Signal(SIGTERM);
  const auto end = process_->WaitExit();
  if (!end) return ::testing::AssertionFailure() << "still running after SIGTERM";
  // A death by signal fails as well as a nonzero exit status. The value_or defaults fill in
  // whichever of the two is absent from the message.
  if (end->signal || end->exitStatus != 0) {
    return ::testing::AssertionFailure() << "exit status " << end->exitStatus.value_or(-1)
                                         << ", signal " << end->signal.value_or(0) << "\n"
                                         << Diagnostics();
  }
  return ::testing::AssertionSuccess();
}

std::string RunningExporter::Diagnostics() const {
  return "standard error:\n" + process_->Stderr() + "\nlog:\n" + config_.Log();
}

RunningExporter::Options OverFixture(const std::string& sys, const std::string& mdstat,
                                     std::vector<std::string> args) {
  RunningExporter::Options options{.args = std::move(args),
                                   .mounts = {{.source = sys, .target = "/sys", .fsType = ""}},
                                   .procFiles = {}};
  // With an empty path procFiles stays empty, and the constructor then creates no /proc view.
  if (!mdstat.empty()) options.procFiles.emplace_back("mdstat", mdstat);
  return options;
}

}  // namespace quillmon::testing
