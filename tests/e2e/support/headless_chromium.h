#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_tree.h"

namespace quillmon::testing {

// Headless Chromium from PATH, with a profile of its own in a temporary
// directory: a look at pages as a browser renders them.
class HeadlessChromium {
 public:
  static constexpr auto kBound = std::chrono::seconds(90);

  HeadlessChromium();

  // False when chromium is not installed (tests then skip).
  bool Available() const { return !binary_.empty(); }
  // Loads `url` (with `extra` options such as --screenshot=FILE and
  // --window-size=W,H) and returns the DOM as it stands after loading; a
  // browser that fails or outlives kBound fails the calling test.
  std::string DumpDom(const std::string& url, const std::vector<std::string>& extra = {}) const;
  // A directory for pages the test writes itself.
  const FixtureTree& Dir() const { return dir_; }

 private:
  std::string binary_;
  FixtureTree dir_;
};

struct PngSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The width and height of a PNG file: its signature, then its IHDR chunk;
// nullopt when the file is missing or is no PNG.
std::optional<PngSize> ReadPngSize(const std::string& path);

}  // namespace quillmon::testing
