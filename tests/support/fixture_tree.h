#pragma once

#include <string>
#include <string_view>

namespace quillmon::testing {

// A directory tree in a fresh temporary directory, removed with the object.
// Paths given to the helpers are relative to the tree's root; parent
// directories are made as needed.
class FixtureTree {
 public:
  FixtureTree();
  ~FixtureTree();
  FixtureTree(const FixtureTree&) = delete;
  FixtureTree& operator=(const FixtureTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(std::string_view relative) const;

  void WriteFile(std::string_view relative, std::string_view content) const;
  void MakeDir(std::string_view relative) const;
  // Makes `relative` a symbolic link whose text is `target` (as given).
  void Symlink(std::string_view target, std::string_view relative) const;
  void Remove(std::string_view relative) const;

 private:
  std::string root_;
};

}  // namespace quillmon::testing
