#include "collectors/sysfs.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fixture_tree.h"
#include "util/file_faults.h"

namespace quillmon::sysfs {
namespace {

TEST(SysfsParseTest, IntegersTakeTheirBaseFromThePrefix) {
  const struct {
    std::string text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-5", -5},
      {"+7", 7},
      {"0x10", 16},
      {"0X1f", 31},
      {"010", 8},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_ff", 255},
      {"08", std::nullopt},
      {"", std::nullopt},
      {"_1", std::nullopt},
      {"1_", std::nullopt},
      {"1__0", std::nullopt},
      {"0x", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseIntAnyBase(c.text);
    if (c.value) {
      ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error().Message();
      EXPECT_EQ(*parsed, *c.value) << c.text;
    } else {
      ASSERT_FALSE(parsed.has_value()) << c.text;
      EXPECT_EQ(parsed.error().Kind(), ErrorKind::NumberFormat) << c.text;
    }
  }
}

TEST(SysfsParseTest, ErrorsReadLikeStrconv) {
  EXPECT_EQ(ParseIntAnyBase("abc").error().Message(),
            R"(strconv.ParseInt: parsing "abc": invalid syntax)");
  EXPECT_EQ(ParseDecimalUint("18446744073709551616").error().Message(),
            R"(strconv.ParseUint: parsing "18446744073709551616": value out of range)");
  EXPECT_EQ(*ParseDecimalUint("18446744073709551615"), UINT64_MAX);
  EXPECT_FALSE(ParseDecimalInt("0x10").has_value());
  EXPECT_EQ(*ParseDecimalInt("010"), 10);
}

TEST(SysfsReadTest, AttributeIsOneTrimmedReadOf128Bytes) {
  testing::FixtureTree tree;
  tree.WriteFile("short", "  live\n");
  tree.WriteFile("long", std::string(200, 'x'));
  EXPECT_EQ(*ReadAttribute(tree.Path("short")), "live");
  EXPECT_EQ(ReadAttribute(tree.Path("long"))->size(), 128u);

  const auto missing = ReadAttribute(tree.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Kind(), ErrorKind::Path);
  EXPECT_TRUE(missing.error().Is(ENOENT));
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("missing") + ": no such file or directory");
}

TEST(SysfsReadTest, ReadFailureIsTheBareSystemError) {
  testing::FixtureTree tree;
  tree.WriteFile("busy", "1\n");
  ScopedFileFault fault(tree.Path("busy"), ENODATA);
  const auto read = ReadAttribute(tree.Path("busy"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Kind(), ErrorKind::System);
  EXPECT_TRUE(read.error().Is(ENODATA));
  EXPECT_EQ(read.error().Message(), "no data available");
  EXPECT_EQ(fault.Attempts(), 1);
}

TEST(SysfsReadTest, WholeFileIntegers) {
  testing::FixtureTree tree;
  tree.WriteFile("signed", " -45123\n");
  tree.WriteFile("unsigned", "18446744073709551615\n");
  tree.WriteFile("word", "on\n");
  EXPECT_EQ(*ReadIntFile(tree.Path("signed")), -45123);
  EXPECT_EQ(*ReadUintFile(tree.Path("unsigned")), UINT64_MAX);
  EXPECT_EQ(ReadIntFile(tree.Path("word")).error().Kind(), ErrorKind::NumberFormat);
  EXPECT_EQ(ReadIntFile(tree.Path("none")).error().Kind(), ErrorKind::Path);
}

TEST(SysfsListTest, ListingAndGlobAreSortedByteWise) {
  testing::FixtureTree tree;
  for (const char* name :
       {"thermal_zone10", "thermal_zone2", "thermal_zone0", "thermal_zone1", "cooling_device0"}) {
    tree.MakeDir(std::string("class/thermal/") + name);
  }
  const auto names = ListDir(tree.Path("class/thermal"));
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(*names, (std::vector<std::string>{"cooling_device0", "thermal_zone0", "thermal_zone1",
                                              "thermal_zone10", "thermal_zone2"}));
  const auto zones = Glob(tree.Path("class/thermal/thermal_zone*"));
  ASSERT_TRUE(zones.has_value());
  ASSERT_EQ(zones->size(), 4u);
  EXPECT_EQ(zones->at(2), tree.Path("class/thermal/thermal_zone10"));
  EXPECT_TRUE(Glob(tree.Path("nothing/*"))->empty());
  EXPECT_EQ(ListDir(tree.Path("nothing")).error().Kind(), ErrorKind::Path);
}

TEST(SysfsListTest, EntriesCarryTheirOwnTypeWithoutFollowingLinks) {
  testing::FixtureTree tree;
  tree.WriteFile("supply/uevent", "POWER_SUPPLY_NAME=AC\n");
  tree.MakeDir("supply/power");
  tree.Symlink("power", "supply/device");
  tree.Symlink("uevent", "supply/alias");
  const auto entries = ListDirEntries(tree.Path("supply"));
  ASSERT_TRUE(entries.has_value());
  std::vector<std::pair<std::string, EntryType>> seen;
  for (const auto& entry : *entries) seen.emplace_back(entry.name, entry.type);
  EXPECT_EQ(seen, (std::vector<std::pair<std::string, EntryType>>{
                      {"alias", EntryType::Symlink},
                      {"device", EntryType::Symlink},
                      {"power", EntryType::Directory},
                      {"uevent", EntryType::Regular},
                  }));
  EXPECT_EQ(ListDirEntries(tree.Path("supply/uevent")).error().Kind(), ErrorKind::Path);
}

TEST(SysfsListTest, CheckDirectoryFollowsLinks) {
  testing::FixtureTree tree;
  tree.MakeDir("real");
  tree.WriteFile("file", "x");
  tree.Symlink("real", "link");
  EXPECT_TRUE(CheckDirectory(tree.Path("real")).has_value());
  EXPECT_TRUE(CheckDirectory(tree.Path("link")).has_value());
  EXPECT_FALSE(CheckDirectory(tree.Path("file")).has_value());
  const auto missing = CheckDirectory(tree.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ENOENT));
}

TEST(SysfsRootTest, FoundOnceItIsADirectoryAndThenForGood) {
  testing::FixtureTree tree;
  Root late(tree.Path("sys"));
  EXPECT_FALSE(late.FoundAtConstruction());
  EXPECT_FALSE(late.Found());
  tree.MakeDir("sys");
  EXPECT_TRUE(late.Found());
  tree.Remove("sys");
  EXPECT_TRUE(late.Found());
  EXPECT_FALSE(late.FoundAtConstruction());

  Root early(tree.Path(""));
  EXPECT_TRUE(early.FoundAtConstruction());
  EXPECT_TRUE(early.Found());
}

}  // namespace
}  // namespace quillmon::sysfs
