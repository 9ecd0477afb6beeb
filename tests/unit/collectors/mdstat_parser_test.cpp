/*
 * Checks ParseMdstat, which turns the text of /proc/mdstat into one result per array, either an
 * MdstatEntry or an error, in the order of the text. Recorded files and small handwritten texts
 * are wrapped by Mdstat(), unwrapped by Arrays() and compared field by field with the expected
 * entries. The failure tests skip Arrays(), because it treats an error as a test failure, and look
 * at each result themselves. FindDiskCounts, the scan for the [n/m] pair, is compared directly
 * with a regular expression that serves as its specification.
 */
#include "collectors/mdstat_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <span>
#include <sstream>

namespace quillmon::collectors {

// GoogleTest calls this when a comparison fails, finding it by argument-dependent lookup. That is
// why it stands in the named namespace: lookup would not find it in the unnamed one below.
void PrintTo(const MdstatEntry& e, std::ostream* out) {
  *out << "{" << e.name << " " << e.activityState << " active=" << e.activeDisks
       << " total=" << e.totalDisks << " failed=" << e.failedDisks << " spare=" << e.spareDisks
       << " size=" << e.size << " synced=" << e.blocksSynced << "}";
}

namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Binary mode passes the bytes on as they are stored. A file that cannot be opened marks the test
// failed but does not stop it, and the text returned is then empty.
std::string ReadFixture(const std::string& name) {
  std::ifstream in(std::string(QUILLMON_FIXTURES_DIR) + "/mdstat/" + name, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  if (!in) ADD_FAILURE() << "cannot read fixture " << name;
  return content.str();
}

// A whole mdstat text around the lines of one or more arrays.
std::string Mdstat(std::string_view arrays) {
  // The closing line does more than look real: it gives the last array the lines it needs after
  // its own, without which it would be refused as too close to the end.
  return "Personalities : [raid1] [raid0] [linear] [raid6] [raid5] [raid4] [raid10] \n" +
         std::string(arrays) + "unused devices: <none>\n";
}

// The arrays of a text in which every array parses.
std::vector<MdstatEntry> Arrays(std::string_view text) {
  // A refused array is recorded as a test failure and left out of the vector; the loop goes on, so
  // all the errors of a text show up in one run.
  std::vector<MdstatEntry> arrays;
  for (auto& parsed : ParseMdstat(text)) {
    if (parsed) {
      arrays.push_back(std::move(*parsed));
    } else {
      ADD_FAILURE() << parsed.error().Message();
    }
  }
  return arrays;
}

// The lines of one array, and what they parse to.
struct ArrayCase {
  // The entries are written as aggregates, in the order name, state, active, total, failed, spare,
  // size, blocks synced. So {"md0", "recovering", 1, 2, 0, 1, 929, 370} is an array with one of
  // two disks active, one spare, and 370 of 929 blocks done.
  std::string name;
  // Just the array's own lines; Mdstat() adds the first and last line of the file.
  std::string arrays;
  MdstatEntry entry;
};

void ExpectEachParses(std::span<const ArrayCase> cases) {
  for (const ArrayCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A one-element list, so an extra array made out of a continuation line fails the case as
    // surely as a wrong field.
    EXPECT_THAT(Arrays(Mdstat(c.arrays)), ElementsAreArray({c.entry}));
  }
}

// Disks and blocks follow the files: a running sync gives the blocks done so far, an array without
// one gives its size, and md123 and md125 of several_arrays.txt are resyncing with 0 blocks done.
TEST(MdstatParserTest, CorpusParsesToItsArrays) {
  const struct {
    std::string file;
    std::vector<MdstatEntry> entries;
  } cases[] = {
      {"raid1_idle.txt", {{"md0", "active", 2, 2, 0, 0, 1046528, 1046528}}},
      // sde1[4] is being rebuilt into the empty slot: a spare.
      {"raid5_recovering.txt", {{"md1", "recovering", 3, 4, 0, 1, 5860147200, 166448640}}},
      {"raid1_rebuilding.txt", {{"md0", "recovering", 1, 2, 0, 1, 1046528, 132096}}},
      {"raid5_reshaping.txt", {{"md1", "active", 4, 4, 0, 0, 1953258496, 81064448}}},
      {"raid6_checking.txt", {{"md2", "checking", 6, 6, 0, 0, 7813525504, 432136192}}},
      {"raid10.txt", {{"md3", "active", 4, 4, 0, 0, 1953259520, 1953259520}}},
      {"raid1_bitmap.txt",
       {{"md4", "active", 2, 2, 0, 0, 976105472, 976105472},
        {"md5", "resyncing", 2, 2, 0, 0, 976105472, 267475200}}},
      {"inactive.txt", {{"md127", "inactive", 0, 0, 0, 2, 7813775024, 7813775024}}},
      {"several_arrays.txt",
       {{"md123", "resyncing", 3, 3, 0, 0, 1953260544, 0},
        {"md124", "active", 2, 2, 0, 0, 3906764800, 3906764800},
        {"md125", "resyncing", 2, 2, 0, 0, 524224, 0},
        {"md126", "active", 3, 3, 0, 0, 2929893888, 2929893888},
        {"md127", "active", 1, 2, 1, 1, 1953382464, 1953382464}}},
      {"no_arrays.txt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // For no_arrays.txt the expected list is empty, which ElementsAreArray accepts only for an
    // empty result.
    EXPECT_THAT(Arrays(ReadFixture(c.file)), ElementsAreArray(c.entries));
  }
}

TEST(MdstatParserTest, ArrayEdgeCases) {
  // Blocks synced default to the size, also for the negative one, -5. A pending or delayed resync
  // sets them to 0, and a progress line to the first number of its pair. "(auto-read-only)" stands
  // between the state and the level and must not be taken for either. For raid0 the members on the
  // array line are counted, three of them, and the [9/9] is ignored. Finish and speed may take
  // forms such as "1e1" and "+4.5".
  const ArrayCase cases[] = {
      {"idle mirror",
       "md0 : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n      \n",
       {"md0", "active", 2, 2, 0, 0, 512, 512}},
      {"failed disk",
       "md0 : active raid1 sdb1[1](F) sda1[0]\n      512 blocks [2/1] [U_]\n      \n",
       {"md0", "active", 1, 2, 1, 0, 512, 512}},
      {"resync pending",
       "md0 : active (auto-read-only) raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n"
       "      \tresync=PENDING\n      \n",
       {"md0", "resyncing", 2, 2, 0, 0, 512, 0}},
      {"recovery, the member being rebuilt a spare",
       "md0 : active raid1 sdb1[2] sda1[0]\n      929 blocks [2/1] [U_]\n"
       "      [==>....]  recovery = 12.6% (370/929) finish=12.5min speed=332K/sec\n      \n",
       {"md0", "recovering", 1, 2, 0, 1, 929, 370}},
      {"reshape keeps the array's state and reports its progress",
       "md0 : active raid5 sdd1[3] sdc1[2] sdb1[1] sda1[0]\n"
       "      2929889280 blocks super 1.2 level 5, 512k chunk, algorithm 2 [4/4] [UUUU]\n"
       "      [>....]  reshape =  2.3% (22459392/976629760) finish=402.1min speed=39547K/sec\n"
       "      \n",
       {"md0", "active", 4, 4, 0, 0, 2929889280, 22459392}},
      {"raid0 counts its members whatever the status line says",
       "md0 : active raid0 sdc1[2] sdb1[1] sda1[0]\n      1536 blocks super 1.2 [9/9] [U]\n"
       "      \n",
       {"md0", "active", 3, 3, 0, 0, 1536, 1536}},
      {"inactive with spares",
       "md9 : inactive sdb1[1](S) sda1[0](S)\n      1024 blocks super 1.2\n       \n",
       {"md9", "inactive", 0, 0, 0, 2, 1024, 1024}},
      {"check wins over resync",
       "md0 : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>...]  check = 5.0% (25/512) finish=1.0min speed=100K/sec resync\n      \n",
       {"md0", "checking", 2, 2, 0, 0, 512, 25}},
      {"delayed, with the bitmap line first",
       "md0 : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n"
       "      bitmap: 1/1 pages [4KB], 65536KB chunk\n      \tresync=DELAYED\n",
       {"md0", "resyncing", 2, 2, 0, 0, 512, 0}},
      {"percentage padded with spaces",
       "md0 : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n"
       "      [>...]  resync =   0.5% (3/512) finish=1e1min speed=+4.5M/sec\n      \n",
       {"md0", "resyncing", 2, 2, 0, 0, 512, 3}},
      {"negative size",
       "md0 : active raid1 sda1[0]\n      -5 blocks [1/1] [U]\n      \n",
       {"md0", "active", 1, 1, 0, 0, -5, -5}},
  };
  ExpectEachParses(cases);
}

// Every member is counted once, as the kernel counts it: failed when marked
// "(F)", active when in sync (the m of "[n/m]"), and otherwise a spare
// unless it holds the journal, whether marked "(S)" (no slot) or unmarked in
// a slot it is being rebuilt into. Lines as the kernel writes them.
TEST(MdstatParserTest, EveryMemberIsActiveFailedOrSpare) {
  // The spares are what remains of the listed members. For raid6 that is 6 listed less 4 active,
  // so 2; for the replacement, 5 less 4, so 1. With a failed disk and a hot spare it is 3 less 1
  // active less 1 failed, so 1. The journal is taken off as well: 4 less 3 less 1 gives 0. A
  // failed journal counts as failed and is not subtracted twice. An empty slot lists no member, so
  // it adds nothing although the total stays 2.
  const ArrayCase cases[] = {
      {"rebuilding the second disk of a mirror",
       "md0 : active raid1 sdc1[2] sda1[0]\n      1046528 blocks super 1.2 [2/1] [U_]\n"
       "      [==>..................]  recovery = 12.6% (132096/1046528) finish=0.6min "
       "speed=22016K/sec\n      \n",
       {"md0", "recovering", 1, 2, 0, 1, 1046528, 132096}},
      {"idle mirror with a hot spare",
       "md0 : active raid1 sdc1[2](S) sdb1[1] sda1[0]\n"
       "      1046528 blocks super 1.2 [2/2] [UU]\n      \n",
       {"md0", "active", 2, 2, 0, 1, 1046528, 1046528}},
      {"failed disk still listed, the spare rebuilt into its slot",
       "md0 : active raid1 sdc1[2] sdb1[1](F) sda1[0]\n"
       "      1046528 blocks super 1.2 [2/1] [U_]\n"
       "      [>....................]  recovery =  0.3% (4352/1046528) finish=3.9min "
       "speed=4352K/sec\n      \n",
       {"md0", "recovering", 1, 2, 1, 1, 1046528, 4352}},
      {"failed disk and a spare not yet taken",
       "md0 : active raid1 sdc1[2](S) sdb1[1](F) sda1[0]\n"
       "      1046528 blocks super 1.2 [2/1] [U_]\n      \n",
       {"md0", "active", 1, 2, 1, 1, 1046528, 1046528}},
      {"raid6 rebuilding two members",
       "md2 : active raid6 sdf1[7] sde1[6] sdd1[3] sdc1[2] sdb1[1] sda1[0]\n"
       "      3906764800 blocks super 1.2 level 6, 512k chunk, algorithm 2 [6/4] [UUUU__]\n"
       "      [=====>...............]  recovery = 27.3% (267475200/976691200) finish=59.3min "
       "speed=199024K/sec\n      \n",
       {"md2", "recovering", 4, 6, 0, 2, 3906764800, 267475200}},
      {"replacement being built",
       "md3 : active raid10 sde1[4](R) sdd1[3] sdc1[2] sdb1[1] sda1[0]\n"
       "      1953259520 blocks super 1.2 512K chunks 2 near-copies [4/4] [UUUU]\n"
       "      [=>...................]  recovery =  9.1% (88888832/976629760) finish=80.1min "
       "speed=184640K/sec\n      \n",
       {"md3", "recovering", 4, 4, 0, 1, 1953259520, 88888832}},
      {"write-mostly member",
       "md0 : active raid1 sdb1[1](W) sda1[0]\n      1046528 blocks super 1.2 [2/2] [UU]\n"
       "      \n",
       {"md0", "active", 2, 2, 0, 0, 1046528, 1046528}},
      {"failed write-mostly member",
       "md0 : active raid1 sdb1[1](W)(F) sda1[0]\n      1046528 blocks super 1.2 [2/1] [U_]\n"
       "      \n",
       {"md0", "active", 1, 2, 1, 0, 1046528, 1046528}},
      {"journal",
       "md4 : active raid5 sdd1[3](J) sdc1[2] sdb1[1] sda1[0]\n"
       "      2093056 blocks super 1.2 level 5, 512k chunk, algorithm 2 [3/3] [UUU]\n      \n",
       {"md4", "active", 3, 3, 0, 0, 2093056, 2093056}},
      {"failed journal",
       "md4 : active raid5 sdd1[3](J)(F) sdc1[2] sdb1[1] sda1[0]\n"
       "      2093056 blocks super 1.2 level 5, 512k chunk, algorithm 2 [3/3] [UUU]\n      \n",
       {"md4", "active", 3, 3, 1, 0, 2093056, 2093056}},
      {"empty slot, nothing to rebuild it",
       "md0 : active raid1 sda1[0]\n      1046528 blocks super 1.2 [2/1] [U_]\n      \n",
       {"md0", "active", 1, 2, 0, 0, 1046528, 1046528}},
  };
  ExpectEachParses(cases);
}

// The status line's disk counts are found by a scan, not a regular
// expression; over lines with several, misplaced or broken counts it finds
// what the expression "(\d+) blocks .*\[(\d+)/(\d+)\] \[([U_]+)\]" does.
TEST(MdstatParserTest, DiskCountsAreTheLastAfterTheFirstBlockCount) {
  // The lines below include bytes that are not valid UTF-8, and under Latin1 the dot matches any
  // of them. The greedy ".*" is what makes the last complete pair win.
  const RE2 pattern(R"((\d+) blocks .*\[(\d+)/(\d+)\] \[([U_]+)\])", RE2::Latin1);
  // Some lines to trace: "[2/2] [UU] [3/1] [U__]" gives 3 and 1, but with "[U_x]" the last pair is
  // broken and 2 and 2 are found. A pair in front of the first "<number> blocks " does not count,
  // so "blocks [2/2] [UU] 7 blocks [1/1] [U]" gives 1 and 1. "512 blocks[2/2]" lacks the space and
  // gives nothing.
  const std::string lines[] = {
      "      512 blocks [2/2] [UU]",
      "      2929889280 blocks super 1.2 level 5, 512k chunk, algorithm 2 [4/3] [UUU_]",
      "      512 blocks [2/2] [UU] [3/1] [U__]",
      "      512 blocks [2/2] [UU] [3/1] [U_x]",
      "      [9/9] [UUUUUUUUU] 512 blocks [2/2] [UU]",
      "      blocks [2/2] [UU] 7 blocks [1/1] [U]",
      "      512 blocks[2/2] [UU]",
      "      512  blocks [2/2] [UU]",
      "      512 blocks [2/2][UU]",
      "      512 blocks [/2] [UU]",
      "      512 blocks [2/] [UU]",
      "      512 blocks [2/2] []",
      "      512 blocks [2/2] [UU",
      "      512 blocks [[2/2] [UU]]",
      "      512 blocks 512 blocks [12/34] [_]",
      "      512 blocks \xff\xfe [2/1] [U_] \xff",
      "      512 blocks ",
      "",
  };
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string total, active;
    // The block count is matched but not wanted, hence the nullptr. The expected result comes from
    // the expression and is not written into the table, so a new line can be added without working
    // out its answer.
    const bool matches = RE2::PartialMatch(line, pattern, nullptr, &total, &active);
    const auto counts = FindDiskCounts(line);
    // Fatal, so that counts is read only when it holds a value.
    ASSERT_EQ(counts.has_value(), matches);
    if (matches) {
      // The pair is total first and active second, in the order of "[n/m]".
      EXPECT_EQ(counts->first, total);
      EXPECT_EQ(counts->second, active);
    }
  }
}

// Each case is one array whose lines do not parse, between two that do: it
// is left out alone, with an error that names the array and says why.
TEST(MdstatParserTest, AnArrayThatDoesNotParseIsLeftOutAlone) {
  // A good neighbour for either side of the broken array. If the parser skipped too many or too
  // few lines after a failure, the one behind it would be damaged.
  const auto mirror = [](std::string_view name) {
    return std::string(name) + " : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n\n";
  };
  const MdstatEntry md0{"md0", "active", 2, 2, 0, 0, 512, 512};
  const MdstatEntry md9{"md9", "active", 2, 2, 0, 0, 512, 512};
  // Numbers are range-checked even where they are not kept: 9223372036854775808 is one more than
  // the largest signed 64-bit value, and as the total of the synced pair it refuses the array
  // although the entry has no field for it. The units are matched by case, so "100k/sec" is no
  // speed. A leading tab does not make a line a continuation when an array line is expected.
  const struct {
    std::string name;
    std::string array;
    std::string errorPart;
  } cases[] = {
      {"resync without finish",
       "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>..]  resync = 9.0% (46/512) speed=100K/sec\n\n",
       "md device \"md1\": no sync finish time"},
      {"sync line without blocks",
       "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>..]  recovery = 9.0% finish=1.0min speed=100K/sec\n\n",
       "no synced blocks"},
      {"sync line without percentage",
       "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>..]  check (46/512) finish=1.0min speed=100K/sec\n\n",
       "no sync percentage"},
      {"sync line without speed",
       "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>..]  check = 9.0% (46/512) finish=1.0min speed=100k/sec\n\n",
       "no sync speed"},
      {"finish time not a number",
       "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>..]  check = 9.0% (46/512) finish= 1.0min speed=100K/sec\n\n",
       "no sync finish time"},
      {"total of the synced pair beyond 64 bits",
       "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
       "      [=>..]  check = 9.0% (46/9223372036854775808) finish=1.0min "
       "speed=100K/sec\n\n",
       "synced blocks out of range"},
      {"disk count beyond 64 bits",
       "md1 : active raid1 sdd1[1] sdc1[0]\n"
       "      512 blocks [9223372036854775808/2] [UU]\n\n",
       "disk count out of range"},
      {"status line without disk counts",
       "md1 : active raid5 sdd1[1] sdc1[0]\n      512 blocks super 1.2\n\n", "no disk counts"},
      {"size not a number", "md1 : active raid0 sdc1[0]\n      many blocks\n\n", "no size"},
      {"blank status line", "md1 : active raid0 sdc1[0]\n\t\n\n", "empty status line"},
      {"array line with two fields", "md1 :\n      512 blocks [1/1] [U]\n\n", "too few fields"},
      {"line starting with a tab is an array line", "\tread_ahead\n", "too few fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The broken lines do not all end in a blank line; after "\tread_ahead" the next array follows
    // at once and must still be recognised.
    const auto parsed = ParseMdstat(Mdstat(mirror("md0") + c.array + mirror("md9")));
    // A refused array keeps its place in the result as an error, so there are three elements and
    // the broken one is always in the middle.
    ASSERT_EQ(parsed.size(), 3u);
    ASSERT_TRUE(parsed[0].has_value()) << parsed[0].error().Message();
    EXPECT_EQ(*parsed[0], md0);
    ASSERT_FALSE(parsed[1].has_value());
    // Checked as a part of the message, since most cases give only the reason and not the name in
    // front of it.
    EXPECT_THAT(parsed[1].error().Message(), HasSubstr(c.errorPart));
    ASSERT_TRUE(parsed[2].has_value()) << parsed[2].error().Message();
    EXPECT_EQ(*parsed[2], md9);
  }
}

// Both arrays have the same two lines. The first parses because more text follows it; for the
// second, the newline that ends its status line is not enough.
TEST(MdstatParserTest, AnArrayLineTooCloseToTheEndIsLeftOutAlone) {
  const auto parsed = ParseMdstat(
      "md0 : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n\n"
      "md1 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n");
  ASSERT_EQ(parsed.size(), 2u);
  ASSERT_TRUE(parsed[0].has_value()) << parsed[0].error().Message();
  EXPECT_EQ(parsed[0]->name, "md0");
  ASSERT_FALSE(parsed[1].has_value());
  EXPECT_THAT(parsed[1].error().Message(), HasSubstr("md device \"md1\": too few lines"));
}

// Blank lines and those that start with "Personalities" or "unused" leave no trace. Were one taken
// for an array line, the result would hold an error for it and not be empty.
TEST(MdstatParserTest, LinesThatAreNotArraysAreSkipped) {
  EXPECT_TRUE(
      ParseMdstat("Personalities : [raid1]\n \n\t \nunused devices: <none>\nunused: x\n").empty());
  EXPECT_TRUE(ParseMdstat("").empty());
}

}  // namespace
}  // namespace quillmon::collectors
