#pragma once

#include <string>

#include "support/fixture_tree.h"

namespace quillmon::testing {

// The large hardware tree that bench/make_large_tree.py writes (32 hwmon
// chips, 64 thermal zones, 32 MD arrays and so on), made once per test
// program in a temporary directory.
class LargeTree {
 public:
  // Generates the tree on first use; nullptr when the generator failed.
  static const LargeTree* Get();

  std::string Sys() const { return dir_.Path("sys"); }
  std::string Mdstat() const { return dir_.Path("proc/mdstat"); }

 private:
  LargeTree() = default;
  FixtureTree dir_;
};

}  // namespace quillmon::testing
