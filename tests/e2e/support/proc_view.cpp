/*
 * Builds a directory of links that stands in for /proc, each leading into .real, where Mounts()
 * binds the real one. Until those mounts are made the links lead nowhere. ShowProcess adds to the
 * same directory later, once a pid is known.
 */
#include "support/proc_view.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>

namespace quillmon::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRealProc = ".real";

bool ProcessDirectory(const std::string& name) {
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

ProcView::ProcView(const std::vector<std::pair<std::string, std::string>>& files) {
  std::set<std::string> replaced;
  for (const auto& [name, source] : files) {
    fs::copy_file(source, dir_.Path(name));
    replaced.insert(name);
  }
  dir_.MakeDir(kRealProc);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // A replaced name already stands in the directory as a copied file, so a link cannot take it.
    if (ProcessDirectory(name) || replaced.contains(name)) continue;
    // For meminfo the link reads .real/meminfo; being relative, it still resolves when the
    // directory is mounted at /proc.
    dir_.Symlink(std::string(kRealProc) + "/" + name, name);
  }
}

void ProcView::ShowProcess(pid_t pid) const {
  const std::string name = std::to_string(pid);
  dir_.Symlink(std::string(kRealProc) + "/" + name, name);
}

std::vector<Mount> ProcView::Mounts() const {
  // The order matters: once the view covers /proc, that path no longer leads to the real one.
  return {{.source = "/proc", .target = dir_.Path(kRealProc), .fsType = ""},
          {.source = dir_.Root(), .target = "/proc", .fsType = ""}};
}

}  // namespace quillmon::testing
