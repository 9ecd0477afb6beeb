/*
 * Gathers the mounts, the optional view of /proc and the child process in the constructor; nothing
 * runs until Start(), which Stop() and Diagnostics() build on.
 */
#include "support/fixture_exporter.h"

#include <signal.h>

namespace quillmon::testing {

FixtureExporter::FixtureExporter(std::string binary, const std::string& sys,
                                 const std::string& mdstat, std::vector<std::string> args) {
  std::vector<Mount> mounts = {{.source = sys, .target = "/sys", .fsType = ""}};
  if (!mdstat.empty()) {
    proc_.emplace(std::vector<std::pair<std::string, std::string>>{{"mdstat", mdstat}});
    for (Mount& m : proc_->Mounts()) mounts.push_back(std::move(m));
  }
  process_.emplace(config_.Options(std::move(binary), std::move(args), std::move(mounts)));
}

bool FixtureExporter::Start() {
  if (!process_->Start()) return false;
  // The pid is known only after the start, so the child's own /proc entry is linked into the view
  // while it already runs.
  if (proc_) proc_->ShowProcess(process_->Pid());
  return process_->WaitListening().has_value();
}

bool FixtureExporter::Stop() {
  process_->Signal(SIGTERM);
  const auto end = process_->WaitExit();
  return end.has_value() && end->exitStatus == 0;
}

std::string FixtureExporter::Diagnostics() const {
  return "standard error:\n" + process_->Stderr() + "\nlog:\n" + config_.Log();
}

}  // namespace quillmon::testing
