#include "util/utf8.h"

#include <gtest/gtest.h>

namespace quillmon {
namespace {

TEST(Utf8Test, ValidatesAndRepairsRuns) {
  const struct {
    std::string input;
    bool valid;
    std::string repaired;
  } cases[] = {
      {"", true, ""},
      {"ascii", true, "ascii"},
      {"\xe2\x82\xac", true, "\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
      {"a\xffz", false, "a\xef\xbf\xbdz"},
      // A run of invalid bytes becomes one replacement character.
      {"a\xff\xfe\xfdz", false, "a\xef\xbf\xbdz"},
      {"\xc0\xaf", false, "\xef\xbf\xbd"},          // overlong
      {"\xed\xa0\x80", false, "\xef\xbf\xbd"},      // surrogate
      {"\xf4\x90\x80\x80", false, "\xef\xbf\xbd"},  // above U+10FFFF
      {"end\xe2\x82", false, "end\xef\xbf\xbd"},    // cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.input), c.valid) << c.input;
    EXPECT_EQ(ToValidUtf8(c.input), c.repaired) << c.input;
  }
}

}  // namespace
}  // namespace quillmon
