/*
 * Builds a throwaway directory tree for tests. The constructor makes a root with a unique name,
 * the helpers resolve their arguments below it through Path(), and the destructor deletes it with
 * its content.
 */
#include "support/fixture_tree.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quillmon::testing {

namespace fs = std::filesystem;

FixtureTree::FixtureTree() {
  // mkdtemp replaces the XXXXXX in place, so the string must be writable and afterwards holds the
  // real name.
  std::string pattern = (fs::temp_directory_path() / "quillmon-fixture-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

FixtureTree::~FixtureTree() {
  // The overload with an error code keeps a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string FixtureTree::Path(std::string_view relative) const {
  // Drops a leading slash: "/sys/class" becomes root/sys/class. Joined as it is, an absolute path
  // would replace the root.
  return (fs::path(root_) / fs::path(relative).relative_path()).string();
}

void FixtureTree::WriteFile(std::string_view relative, std::string_view content) const {
  const fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write fixture file " + path.string());
}

void FixtureTree::MakeDir(std::string_view relative) const {
  fs::create_directories(Path(relative));
}

void FixtureTree::Symlink(std::string_view target, std::string_view relative) const {
  const fs::path path = Path(relative);
  fs::create_directories(path.parent_path());
  fs::create_symlink(fs::path(target), path);
}

void FixtureTree::Remove(std::string_view relative) const {
  fs::remove_all(Path(relative));
}

}  // namespace quillmon::testing
