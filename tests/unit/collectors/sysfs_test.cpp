/*
 * Pins how sysfs attributes and directories are read: which bytes come back, how numbers are
 * parsed, how entries are ordered and which failures count as mere absence. The tests lay out
 * files in a temporary FixtureTree, read them back, and compare values as well as error kinds and
 * messages. Where a real file would not fail, a ScopedFileFault makes one path fail with a chosen
 * errno while the fault object is in scope. Readers take either a whole path or an open Dir with a
 * name inside it, and both forms must give the same results and the same error texts.
 */
#include "collectors/sysfs.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::sysfs {
namespace {

TEST(SysfsReadTest, AttributeIsOneTrimmedReadOf128Bytes) {
  testing::FixtureTree tree;
  tree.WriteFile("short", "  live\n");
  tree.WriteFile("long", std::string(200, 'x'));
  EXPECT_EQ(*ReadAttributeOnce(tree.Path("short")), "live");
  // The file has 200 bytes, and the rest is dropped silently: a long attribute is cut, not
  // refused.
  EXPECT_EQ(ReadAttributeOnce(tree.Path("long"))->size(), 128u);

  const auto missing = ReadAttributeOnce(tree.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  // A failed open is of kind Path and names the file in its message. The next test shows that a
  // failed read does neither.
  EXPECT_EQ(missing.error().Kind(), ErrorKind::Path);
  EXPECT_TRUE(missing.error().Is(ENOENT));
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("missing") + ": no such file or directory");
}

TEST(SysfsReadTest, ReadFailureIsTheBareSystemError) {
  testing::FixtureTree tree;
  tree.WriteFile("busy", "1\n");
  // Without a stage argument the fault strikes at the read, after the open has succeeded.
  ScopedFileFault fault(tree.Path("busy"), ENODATA);
  const auto read = ReadAttributeOnce(tree.Path("busy"));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().Kind(), ErrorKind::System);
  EXPECT_TRUE(read.error().Is(ENODATA));
  EXPECT_EQ(read.error().Message(), "no data available");
  // One attempt means that the failure was not retried.
  EXPECT_EQ(fault.Attempts(), 1);
}

TEST(SysfsReadTest, AttributeIntoABufferIsOneUntrimmedRead) {
  testing::FixtureTree tree;
  tree.WriteFile("long", std::string(200, 'x'));
  tree.WriteFile("short", "45000\n");
  tree.MakeDir("dir");
  std::array<char, kAttributeSize> buffer;
  EXPECT_EQ(ReadAttributeOnceInto(tree.Path("long"), buffer), std::string(128, 'x'));
  // Reuses the buffer that has just held 128 x's, so the result must end where the new read ended
  // and show nothing left over. The newline stays, since this variant does not trim.
  EXPECT_EQ(ReadAttributeOnceInto(tree.Path("short"), buffer), "45000\n");

  const auto missing = ReadAttributeOnceInto(tree.Path("missing"), buffer);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("missing") + ": no such file or directory");
  // Linux lets a directory be opened for reading and fails only the read, so EISDIR arrives from
  // the second step, unlike the missing file above.
  const auto directory = ReadAttributeOnceInto(tree.Path("dir"), buffer);
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().Is(EISDIR));
}

TEST(SysfsReadTest, AttributeIntegersKeepTheirBaseRule) {
  testing::FixtureTree tree;
  tree.WriteFile("octal", " 010\n");
  tree.WriteFile("hex", "0x1f\n");
  tree.WriteFile("negative", "-3\n");
  // 127 zeros and the 1 fill the 128 bytes that are read. The 2 falls outside, so the result is 1
  // and not 12.
  tree.WriteFile("long", std::string(127, '0') + "12");
  const struct {
    std::string file;
    NumberBase base;
    // nullopt stands for text that must be refused as a number. The same file can go either way:
    // 0x1f is no decimal, but gives 31 once the prefix may choose the base.
    std::optional<std::int64_t> value;
  } cases[] = {
      {"octal", NumberBase::Decimal, 10},
      {"octal", NumberBase::FromPrefix, 8},
      {"hex", NumberBase::Decimal, std::nullopt},
      {"hex", NumberBase::FromPrefix, 31},
      {"negative", NumberBase::Decimal, -3},
      // Only the first 128 bytes are read: the digits after them are lost.
      {"long", NumberBase::Decimal, 1},
  };
  for (const auto& c : cases) {
    const auto read = ReadIntAttributeOnce(tree.Path(c.file), c.base);
    if (c.value) {
      EXPECT_EQ(read, *c.value) << c.file;
    } else {
      ASSERT_FALSE(read.has_value()) << c.file;
      EXPECT_EQ(read.error().Kind(), ErrorKind::NumberFormat) << c.file;
    }
  }
  EXPECT_EQ(ReadUintAttributeOnce(tree.Path("hex"), NumberBase::FromPrefix), 31u);
  // The unsigned reader refuses a minus sign and does not wrap -3 to a huge value.
  EXPECT_EQ(ReadUintAttributeOnce(tree.Path("negative"), NumberBase::Decimal).error().Kind(),
            ErrorKind::NumberFormat);
  EXPECT_EQ(ReadUintAttributeOnce(tree.Path("none"), NumberBase::Decimal).error().Kind(),
            ErrorKind::Path);
}

// Each collector names the errno values that mean "the driver does not offer
// this"; every other failure still reaches the caller.
TEST(SysfsReadTest, OptionalAttributeIsAbsentOnlyForTheNamedErrors) {
  testing::FixtureTree tree;
  tree.WriteFile("present", " on\n");
  tree.WriteFile("forbidden", "secret\n");
  tree.WriteFile("broken", "x\n");
  // This fault strikes at the open, where the kernel reports a permission error; the one for
  // "broken" strikes at the read. Both stages have to pass through the same absence rule.
  ScopedFileFault forbidden(tree.Path("forbidden"), EACCES, ScopedFileFault::Stage::Open);
  ScopedFileFault broken(tree.Path("broken"), EIO);
  const struct {
    std::string file;
    // The errno values this case accepts as absence. The same file appears with different lists,
    // which shows that the caller's list decides and not the errno alone.
    std::span<const int> absentWhen;
    std::optional<std::string> value;  // nullopt: absent
    int failure;                       // errno of a returned failure, 0 for none
  } cases[] = {
      {"present", kMissing, "on", 0},
      {"missing", kMissing, std::nullopt, 0},
      {"missing", kMissingOrForbidden, std::nullopt, 0},
      {"missing", kForbidden, std::nullopt, ENOENT},
      {"forbidden", kForbidden, std::nullopt, 0},
      {"forbidden", kMissing, std::nullopt, EACCES},
      {"broken", kMissingOrForbidden, std::nullopt, EIO},
  };
  for (const auto& c : cases) {
    const auto read = ReadOptionalAttributeOnce(tree.Path(c.file), c.absentWhen);
    // There are three outcomes: a returned error, a success holding a value, and a success holding
    // nullopt for an absent attribute. Only the first leaves the result without a value.
    if (c.failure != 0) {
      ASSERT_FALSE(read.has_value()) << c.file;
      EXPECT_TRUE(read.error().Is(c.failure)) << c.file << ": " << read.error().Message();
    } else {
      ASSERT_TRUE(read.has_value()) << c.file << ": " << read.error().Message();
      EXPECT_EQ(*read, c.value) << c.file;
    }
  }
  // Optional applies the same rule to a result that another reader has already produced: ENOENT
  // becomes a success with nothing in it.
  const auto passive = Optional(ReadUintWholeAttribute(tree.Path("missing")), kMissingOrForbidden);
  ASSERT_TRUE(passive.has_value());
  EXPECT_FALSE(passive->has_value());
  // The file exists but holds "on". A parse failure carries none of the listed errno values, so it
  // must come through as an error and not pass for absence.
  EXPECT_EQ(
      Optional(ReadUintWholeAttribute(tree.Path("present")), kMissingOrForbidden).error().Kind(),
      ErrorKind::NumberFormat);
}

TEST(SysfsReadTest, UnreportableOnlyWhenTheReadFails) {
  testing::FixtureTree tree;
  tree.WriteFile("online", "1\n");
  tree.WriteFile("closed", "1\n");
  ScopedFileFault atRead(tree.Path("online"), EOPNOTSUPP);
  ScopedFileFault atOpen(tree.Path("closed"), ENODEV, ScopedFileFault::Stage::Open);
  // ReadFailedWith asks for two things: an errno from the list, and a failure at the read itself.
  EXPECT_TRUE(ReadFailedWith(ReadAttributeOnce(tree.Path("online")).error(), kUnreportable));
  // ENODEV is in the list, as the next line proves, but it came from the open, so the answer is
  // no. IsAbsent looks at the errno without regard to the stage.
  EXPECT_FALSE(ReadFailedWith(ReadAttributeOnce(tree.Path("closed")).error(), kUnreportable));
  EXPECT_TRUE(IsAbsent(ReadAttributeOnce(tree.Path("closed")).error(), kUnreportable));
  // The stage is right this time, but EOPNOTSUPP is not in kMissing.
  EXPECT_FALSE(ReadFailedWith(ReadAttributeOnce(tree.Path("online")).error(), kMissing));
}

TEST(SysfsReadTest, WholeFileIntegers) {
  testing::FixtureTree tree;
  tree.WriteFile("signed", " -45123\n");
  // This is 2^64 - 1, the largest value the unsigned reader can return; a detour through a signed
  // type would lose it.
  tree.WriteFile("unsigned", "18446744073709551615\n");
  tree.WriteFile("word", "on\n");
  EXPECT_EQ(*ReadIntWholeAttribute(tree.Path("signed")), -45123);
  EXPECT_EQ(*ReadUintWholeAttribute(tree.Path("unsigned")), UINT64_MAX);
  EXPECT_EQ(ReadIntWholeAttribute(tree.Path("word")).error().Kind(), ErrorKind::NumberFormat);
  EXPECT_EQ(ReadIntWholeAttribute(tree.Path("none")).error().Kind(), ErrorKind::Path);
}

TEST(SysfsListTest, ListingAndPrefixedEntriesAreSortedByteWise) {
  testing::FixtureTree tree;
  for (const char* name : {"thermal_zone10", "thermal_zone2", "thermal_zone0", "thermal_zone1",
                           "cooling_device0", "thermal_zone", "thermal_zonex", "thermal_zone3x"}) {
    tree.MakeDir(std::string("class/thermal/") + name);
  }
  const auto names = ListDir(tree.Path("class/thermal"));
  ASSERT_TRUE(names.has_value());
  // Byte order compares character by character, so thermal_zone10 comes before thermal_zone2.
  EXPECT_EQ(*names, (std::vector<std::string>{"cooling_device0", "thermal_zone", "thermal_zone0",
                                              "thermal_zone1", "thermal_zone10", "thermal_zone2",
                                              "thermal_zone3x", "thermal_zonex"}));
  const std::string dir = tree.Path("class/thermal");
  // With true, a digit must directly follow the prefix. That drops thermal_zone and thermal_zonex
  // but keeps thermal_zone3x, since what follows the first digit is not checked.
  EXPECT_EQ(EntriesStartingWith(dir, "thermal_zone", true),
            (std::vector<std::string>{dir + "/thermal_zone0", dir + "/thermal_zone1",
                                      dir + "/thermal_zone10", dir + "/thermal_zone2",
                                      dir + "/thermal_zone3x"}));
  // With false the prefix alone decides, which leaves out only cooling_device0 of the eight
  // entries.
  EXPECT_EQ(EntriesStartingWith(dir, "thermal_zone", false).size(), 7u);
  EXPECT_EQ(EntriesStartingWith(dir, "cooling_device", true),
            (std::vector<std::string>{dir + "/cooling_device0"}));
  // A directory that cannot be listed has no entries.
  EXPECT_TRUE(EntriesStartingWith(tree.Path("nothing"), "x", false).empty());
  // ListDir reports the failure that EntriesStartingWith turns into an empty list. Callers that
  // must tell an empty directory from a missing one need ListDir.
  EXPECT_EQ(ListDir(tree.Path("nothing")).error().Kind(), ErrorKind::Path);
}

TEST(SysfsListTest, NumberedEntriesAreTheirNumbersInNumericOrder) {
  testing::FixtureTree tree;
  for (const char* name :
       {"trip_point_10_temp", "trip_point_2_temp", "trip_point_0_temp", "trip_point_0_type",
        "trip_point__temp", "trip_point_x_temp", "trip_point_-1_temp", "trip_point_1_temp_old",
        "trip_point_4294967295_temp", "trip_point_4294967296_temp", "trip_point_3_temp"}) {
    tree.WriteFile(std::string("zone/") + name, "0\n");
  }
  // Only digits may stand between prefix and suffix, and the suffix must end the name. That
  // excludes the empty, x and -1 names as well as the _type and _old ones.
  const auto numbers = NumberedEntries(Dir(tree.Path("zone")), "trip_point_", "_temp");
  ASSERT_TRUE(numbers.has_value()) << numbers.error().Message();
  // The order is numeric, so 2 comes before 10, unlike in the listings above. 4294967295 is the
  // largest value that fits; 4294967296 is dropped, where wrapping would have produced a second 0.
  EXPECT_EQ(*numbers, (std::vector<std::uint32_t>{0, 2, 3, 10, 4294967295u}));
  // Unlike the prefixed entries, a listing that fails is a failure.
  const auto gone = NumberedEntries(Dir(tree.Path("gone")), "trip_point_", "_temp");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().Message(), "open " + tree.Path("gone") + ": no such file or directory");
}

TEST(SysfsListTest, ListingOrdersNamesByTheirBytes) {
  // Names that tie on their first eight bytes, prefixes of each other,
  // upper case and bytes past ASCII.
  std::vector<std::string> names = {
      "temp1_input",     "temp1_inpu", "temp1_in", "temp1_i", "temp1_input_extra", "temp10",
      "temp1",           "a",          "ab",       "Z",       "\xc3\xa9t\xc3\xa9", "\x7f",
      "in0_lcrit_alarm", "in0_lcrit"};
  testing::FixtureTree tree;
  for (const std::string& name : names) tree.WriteFile("dir/" + name, "1\n");
  // std::string compares its characters as unsigned bytes, so Z sorts before a, and the bytes from
  // 0xc3 up sort after 0x7f. The listing must agree with that order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(ListDir(tree.Path("dir")), names);
}

TEST(SysfsListTest, ListingPastOneReadIsWholeAndSorted) {
  // 1,500 long names need several getdents64 calls; a small directory
  // listed after it must not see any of them.
  testing::FixtureTree tree;
  std::vector<std::string> expected;
  // Files are made from the highest number down, so creation order cannot pass for sorted order.
  for (int i = 1499; i >= 0; --i) {
    // Padding to four digits makes byte order and numeric order the same.
    expected.push_back(fmt::format("a_rather_long_sensor_attribute_name_{:04}", i));
    tree.WriteFile("big/" + expected.back(), "1\n");
  }
  std::sort(expected.begin(), expected.end());
  tree.WriteFile("small/b", "1\n");
  tree.MakeDir("small/a");
  const auto big = ListDir(tree.Path("big"));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(*big, expected);
  // Listed after the big directory, so entries left in any storage kept between calls would show
  // up here.
  const auto small = ListDirEntries(tree.Path("small"));
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small,
            (std::vector<DirEntry>{{"a", EntryType::Directory}, {"b", EntryType::Regular}}));
}

TEST(SysfsListTest, EntriesCarryTheirOwnTypeWithoutFollowingLinks) {
  testing::FixtureTree tree;
  tree.WriteFile("supply/uevent", "POWER_SUPPLY_NAME=AC\n");
  tree.MakeDir("supply/power");
  // The link's target is relative to the link's own directory, so supply/device leads to
  // supply/power. It must still be listed as a Symlink, not as the Directory it points to.
  tree.Symlink("power", "supply/device");
  tree.Symlink("uevent", "supply/alias");
  const auto entries = ListDirEntries(tree.Path("supply"));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(*entries, (std::vector<DirEntry>{
                          {"alias", EntryType::Symlink},
                          {"device", EntryType::Symlink},
                          {"power", EntryType::Directory},
                          {"uevent", EntryType::Regular},
                      }));
  // A regular file cannot be listed, and this counts as a Path error just as a missing directory
  // does.
  EXPECT_EQ(ListDirEntries(tree.Path("supply/uevent")).error().Kind(), ErrorKind::Path);
}

TEST(SysfsDirTest, FilesOfAnOpenDirAreOpenedRelativeToItAndNamedByTheirPaths) {
  testing::FixtureTree tree;
  tree.WriteFile("chip/temp1_input", "42000\n");
  tree.WriteFile("chip/row0/ce_count", "7\n");
  // An empty file is enough here: writing it creates the directory that the link below points to.
  tree.WriteFile("devices/coretemp.0/uevent", "");
  tree.Symlink("../devices/coretemp.0", "chip/device");
  const Dir chip(tree.Path("chip"));
  // Without a real descriptor the reads would go by path, and the checks after the rename would
  // test something else.
  ASSERT_GE(chip.Fd(), 0);
  // Moved away after opening: only a read relative to the open directory
  // still finds its files.
  ASSERT_EQ(::rename(tree.Path("chip").c_str(), tree.Path("moved").c_str()), 0);
  EXPECT_EQ(*ReadAttributeOnce({chip, "temp1_input"}), "42000");
  // The name may lead through a subdirectory; it is still resolved from the open directory.
  EXPECT_EQ(*ReadUintWholeAttribute({chip, "row0/ce_count"}), 7u);
  // The link is read relative to the open directory as well. Its target starts with "..", and that
  // still leads to the right place because chip was moved within the same parent.
  EXPECT_EQ(*ResolveLinks({chip, "device"}), tree.Path("devices/coretemp.0"));
  const auto missing = ReadAttributeOnce({chip, "temp2_input"});
  ASSERT_FALSE(missing.has_value());
  // The message names the path the Dir was made with, although the directory is now called
  // "moved".
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("chip/temp2_input") + ": no such file or directory");
  const auto listed = chip.List();
  ASSERT_TRUE(listed.has_value());
  // The three are temp1_input, row0 and device. The listing too works through the descriptor,
  // since the old path no longer exists.
  EXPECT_EQ(listed->size(), 3u);
}

TEST(SysfsDirTest, ADirThatCannotBeOpenedFailsItsListingAndReadsByWholePaths) {
  testing::FixtureTree tree;
  // A failed open does not stop the construction. It shows as Fd() of -1 and as the error that
  // List() returns.
  const Dir gone(tree.Path("gone"));
  EXPECT_EQ(gone.Fd(), -1);
  const auto listed = gone.List();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().Message(), "open " + tree.Path("gone") + ": no such file or directory");
  // Made after the failed open: its files are still found, by their paths.
  tree.WriteFile("gone/type", "acpitz\n");
  // With no descriptor to start from, the reader joins the directory's path and the name, so a
  // directory that appears later is still readable through the same Dir.
  EXPECT_EQ(*ReadAttributeOnce({gone, "type"}), "acpitz");
}

TEST(SysfsDirTest, ReadersThatKnowOnlyPathsSeeTheWholePathOfAFileInADir) {
  testing::FixtureTree tree;
  tree.WriteFile("zone/temp", "1\n");
  const Dir zone(tree.Path("zone"));
  // The fault is registered under the whole path while the read names only "temp" in an open
  // directory. The fault can match only if the reader passes on the joined path.
  ScopedFileFault fault(tree.Path("zone/temp"), EAGAIN);
  const auto read = ReadAttributeOnce({zone, "temp"});
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(read.error().Is(EAGAIN));
  // EAGAIN is an error that invites another try, yet the Once reader must hand it back after a
  // single attempt.
  EXPECT_EQ(fault.Attempts(), 1);
  // The whole-file reader goes through the same path matching and reports the same errno.
  const auto whole = ReadWholeAttribute({zone, "temp"});
  ASSERT_FALSE(whole.has_value());
  EXPECT_TRUE(whole.error().Is(EAGAIN));
}

TEST(SysfsListTest, CheckDirectoryFollowsLinks) {
  testing::FixtureTree tree;
  tree.MakeDir("real");
  tree.WriteFile("file", "x");
  tree.Symlink("real", "link");
  EXPECT_TRUE(CheckDirectory(tree.Path("real")).has_value());
  EXPECT_TRUE(CheckDirectory(tree.Path("link")).has_value());
  // The path exists, so existence alone is not enough: it has to be a directory, directly or
  // through a link.
  EXPECT_FALSE(CheckDirectory(tree.Path("file")).has_value());
  const auto missing = CheckDirectory(tree.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().Is(ENOENT));
}

TEST(SysfsRootTest, FoundOnceItIsADirectoryAndThenForGood) {
  testing::FixtureTree tree;
  // Made before its directory exists, as when the root is mounted only after the program has
  // started.
  Root late(tree.Path("sys"));
  EXPECT_FALSE(late.FoundAtConstruction());
  EXPECT_FALSE(late.Found());
  tree.MakeDir("sys");
  // While the answer is no, Found() looks again on each call, so the new directory is noticed
  // without a new Root.
  EXPECT_TRUE(late.Found());
  tree.Remove("sys");
  // After the first success the answer is kept. Callers must not take it as proof that the
  // directory still exists.
  EXPECT_TRUE(late.Found());
  // This answer is fixed when the object is made and does not follow what Found() learns later.
  EXPECT_FALSE(late.FoundAtConstruction());

  // The tree's own directory exists already, so both answers are yes from the start.
  Root early(tree.Path(""));
  EXPECT_TRUE(early.FoundAtConstruction());
  EXPECT_TRUE(early.Found());
}

}  // namespace
}  // namespace quillmon::sysfs
