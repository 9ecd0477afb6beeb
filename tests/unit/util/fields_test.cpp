#include "util/fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmon {
namespace {

TEST(SplitFieldsTest, RunsBetweenWhiteSpace) {
  const struct {
    std::string text;
    std::vector<std::string_view> fields;
  } cases[] = {
      {"", {}},
      {" \t\n", {}},
      {"btime 1700000000\n", {"btime", "1700000000"}},
      {"  md0 : active\traid1 sda1[0]  ", {"md0", ":", "active", "raid1", "sda1[0]"}},
      {"S 1 -2\r\n", {"S", "1", "-2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitFields(c.text), c.fields) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quillmon
