#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "bench_dir.h"

namespace quillmon::bench {

// The large hardware tree of bench/make_large_tree.py, made in a temporary
// folder named after `prefix` and removed with it.
class LargeTree {
 public:
  explicit LargeTree(std::string_view prefix) : dir_(prefix) {
    const std::string command = std::string("python3 ") + QUILLMON_SOURCE_DIR +
                                "/bench/make_large_tree.py " + dir_.String() + "/tree >/dev/null";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  std::string Sys() const { return dir_.String() + "/tree/sys"; }
  std::string Proc() const { return dir_.String() + "/tree/proc"; }

 private:
  BenchDir dir_;
};

}  // namespace quillmon::bench
