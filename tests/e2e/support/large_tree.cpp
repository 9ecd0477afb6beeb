/*
 * Runs the generator through the shell on the first Get() and keeps the outcome in a static, so a
 * failed run gives nullptr on later calls too.
 */
#include "support/large_tree.h"

#include <cstdlib>
#include <memory>

namespace quillmon::testing {

const LargeTree* LargeTree::Get() {
  static const std::unique_ptr<LargeTree> tree = [] {
    std::unique_ptr<LargeTree> made(new LargeTree);
    const std::string command = std::string("python3 '") + QUILLMON_LARGE_TREE_GENERATOR + "' '" +
                                made->dir_.Root() + "' >/dev/null";
    if (std::system(command.c_str()) != 0) made.reset();
    return made;
  }();
  return tree.get();
}

}  // namespace quillmon::testing
