/*
 * Checks that a DeviceFilter built from an include and an exclude pattern keeps the right device
 * names, and that malformed patterns are refused. The first test builds a filter per table row and
 * runs names through it. The second expects an error from DeviceFilter::New and holds
 * CheckPattern, which judges a single pattern, to the same verdict.
 */
#include "collectors/device_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmon::collectors {
namespace {

TEST(DeviceFilterTest, KeepsNamesByWholeMatchOfIncludeAndExclude) {
  const struct {
    std::string include;
    std::string exclude;
    std::vector<std::string> kept;
    std::vector<std::string> dropped;
  } cases[] = {
      {"", "", {"platform_coretemp_0", ""}, {}},
      // A pattern must match the whole name, not a part of it.
      {"coretemp", "", {"coretemp"}, {"platform_coretemp_0", "coretemp_0"}},
      {"platform_.*", "", {"platform_coretemp_0"}, {"nvme_nvme0", "xplatform_a"}},
      {"", "nvme_.*", {"platform_coretemp_0", "xnvme_nvme0"}, {"nvme_nvme0"}},
      // Both: included and not excluded.
      {"platform_.*", ".*nct.*", {"platform_coretemp_0"}, {"platform_nct6775_656", "acpitz"}},
      {"a|b", "", {"a", "b"}, {"ab", "ba"}},
      {"platform_coretemp_0;temp[12]",
       "",
       {"platform_coretemp_0;temp1"},
       {"platform_coretemp_0;temp10", "platform_coretemp_0;temp3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("include " + c.include + ", exclude " + c.exclude);
    const auto filter = DeviceFilter::New(c.include, c.exclude);
    ASSERT_TRUE(filter.has_value()) << filter.error().Message();
    // An empty pattern sets no limit, so KeepsAll must hold exactly when both are empty; the first
    // row then keeps even the empty name.
    EXPECT_EQ(filter->KeepsAll(), c.include.empty() && c.exclude.empty());
    for (const std::string& name : c.kept) EXPECT_TRUE(filter->Keeps(name)) << name;
    for (const std::string& name : c.dropped) EXPECT_FALSE(filter->Keeps(name)) << name;
  }
}

TEST(DeviceFilterTest, InvalidPatternFailsWithRe2sReason) {
  for (const auto& [include, exclude] :
       std::vector<std::pair<std::string, std::string>>{{"(", ""}, {"", "[a-"}, {"ok", "*x"}}) {
    SCOPED_TRACE(include + " / " + exclude);
    const auto filter = DeviceFilter::New(include, exclude);
    ASSERT_FALSE(filter.has_value());
    EXPECT_TRUE(filter.error().Message().starts_with("error parsing regexp: "))
        << filter.error().Message();
    // One bad pattern is enough to fail New. In the row "ok" with "*x" the include is valid, so
    // the check asks that at least one of the two be refused, not both.
    EXPECT_FALSE(CheckPattern(include).has_value() && CheckPattern(exclude).has_value());
  }
  EXPECT_TRUE(CheckPattern("^$").has_value());
  EXPECT_TRUE(CheckPattern("").has_value());
}

}  // namespace
}  // namespace quillmon::collectors
