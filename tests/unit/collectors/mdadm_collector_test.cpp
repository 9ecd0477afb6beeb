#include "collectors/mdadm_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"
#include "support/promtool.h"

namespace quillmon::collectors {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A healthy two-disk mirror. The lines after the status line are needed: the parser refuses an
// array that stands too close to the end of the text.
constexpr std::string_view kIdleMirror =
    "Personalities : [raid1] \n"
    "md0 : active raid1 sdb1[1] sda1[0]\n"
    "      512 blocks super 1.2 [2/2] [UU]\n"
    "      \n"
    "unused devices: <none>\n";

// Every attribute the kernel keeps for an array of this level, all valid.
void WriteMdDir(const testing::FixtureTree& tree, const std::string& device,
                const std::string& level, std::string_view raidDisks, std::string_view degraded) {
  // The path is relative to the tree root, and the "md" directory below the device is what makes
  // it an array for the sysfs pass.
  const std::string md = "sys/block/" + device + "/md/";
  tree.WriteFile(md + "level", level + "\n");
  tree.WriteFile(md + "array_state", "clean\n");
  tree.WriteFile(md + "metadata_version", "1.2\n");
  tree.WriteFile(md + "raid_disks", std::string(raidDisks) + "\n");
  tree.WriteFile(md + "uuid", "3f1e9d2c-5b7a-4c11-9e0d-2a6b8c4d1f00\n");
  tree.WriteFile(md + "dev-sda1/state", "in_sync\n");
  tree.WriteFile(md + "dev-sdb1/state", "in_sync\n");
  tree.Symlink("dev-sda1", md + "rd0");
  // A mirror and a linear array get no chunk_size, so a collector that insisted on the file for
  // those levels would drop the array and fail the tests.
  if (level != "raid1" && level != "linear") tree.WriteFile(md + "chunk_size", "524288\n");
  // The text is deliberately not a number: if the collector read it, the array would be dropped.
  // It also means that the degraded argument is ignored for these two levels, and callers pass ""
  // for it.
  if (level == "raid0" || level == "linear") {
    // Present but never read for levels without redundancy.
    tree.WriteFile(md + "degraded", "not a number\n");
  } else {
    tree.WriteFile(md + "degraded", std::string(degraded) + "\n");
    tree.WriteFile(md + "sync_action", "idle\n");
    tree.WriteFile(md + "sync_completed", "none\n");
  }
}

// For tests that look only at the sample lines. Failures reported to the sink are not visible
// here; use Collect() for those.
std::vector<std::string> Collected(const testing::FixtureTree& tree) {
  return testing::CollectLinesOf<MdadmCollector>(tree.Path("proc"), tree.Path("sys"));
}

// A text of tests/fixtures/mdstat.
std::string MdstatFixture(const std::string& name) {
  std::ifstream in(std::string(QUILLMON_FIXTURES_DIR) + "/mdstat/" + name);
  std::stringstream text;
  text << in.rdbuf();
  // Copying through rdbuf() does not touch the state of the stream, so this still tells whether
  // the file opened. The failure is not fatal: the caller goes on with an empty text and the test
  // is marked failed.
  if (!in) ADD_FAILURE() << "cannot read the mdstat fixture " << name;
  return text.str();
}

// Runs one collection and hands back the whole sink, so a test can check the samples and the
// dropped errors of the same run.
testing::CollectingSink Collect(const testing::FixtureTree& tree) {
  testing::CollectingSink sink;
  std::make_shared<MdadmCollector>(tree.Path("proc"), tree.Path("sys"))->Collect(sink);
  return sink;
}

// Keeps the order of the lines. The match is on a bare prefix, so "node_md_blocks" would also pick
// up "node_md_blocks_synced"; add the opening brace to pin one metric.
std::vector<std::string> LinesNamed(const std::vector<std::string>& lines,
                                    std::string_view prefix) {
  std::vector<std::string> named;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) named.push_back(line);
  }
  return named;
}

TEST(MdadmCollectorTest, IdleMirrorGivesElevenMdstatAndTwoSysfsSamples) {
  testing::FixtureTree tree;
  tree.WriteFile("proc/mdstat", kIdleMirror);
  WriteMdDir(tree, "md0", "raid1", "2", "0");

  testing::CollectingSink sink;
  std::make_shared<MdadmCollector>(tree.Path("proc"), tree.Path("sys"))->Collect(sink);
  // ElementsAre fixes the order too: one required count, three disk states, five activity states
  // and two block counts make the eleven from mdstat, and the two from sysfs follow. With no sync
  // running, the blocks synced equal the size, 512.
  EXPECT_THAT(sink.Lines(), ElementsAre(R"(node_md_disks_required{device="md0"} 2)",
                                        R"(node_md_disks{device="md0",state="active"} 2)",
                                        R"(node_md_disks{device="md0",state="failed"} 0)",
                                        R"(node_md_disks{device="md0",state="spare"} 0)",
                                        R"(node_md_state{device="md0",state="active"} 1)",
                                        R"(node_md_state{device="md0",state="inactive"} 0)",
                                        R"(node_md_state{device="md0",state="recovering"} 0)",
                                        R"(node_md_state{device="md0",state="resync"} 0)",
                                        R"(node_md_state{device="md0",state="check"} 0)",
                                        R"(node_md_blocks{device="md0"} 512)",
                                        R"(node_md_blocks_synced{device="md0"} 512)",
                                        R"(node_md_raid_disks{device="md0"} 2)",
                                        R"(node_md_degraded{device="md0"} 0)"));
  for (const auto& sample : sink.samples) {
    EXPECT_EQ(sample.Desc()->Kind(), metrics::MetricKind::Gauge);
  }
  const auto states = sink.Named("node_md_state");
  // Fatal, because the next lines index into the vector.
  ASSERT_EQ(states.size(), 5u);
  EXPECT_EQ(states[0].Desc()->Help(), "Indicates the state of md-device.");
  // The state is a constant label of the descriptor, so each state has a descriptor of its own;
  // the device is not among the constant labels.
  EXPECT_EQ(states[0].Desc()->ConstLabels(),
            (std::vector<metrics::LabelPair>{{"state", "active"}}));
  EXPECT_EQ(sink.Named("node_md_disks")[0].Desc()->Help(),
            "Number of active/failed/spare disks of device.");
  EXPECT_EQ(sink.Named("node_md_degraded")[0].Desc()->Help(),
            "Number of degraded disks on device.");
}

TEST(MdadmCollectorTest, ExactlyOneStateSampleIsSetForKnownActivities) {
  testing::FixtureTree tree;
  // One array for each activity: a recovery, a pending resync, a check, an inactive array, and
  // "clear", which has no state sample of its own and so leaves all five of md5 at 0.
  tree.WriteFile("proc/mdstat",
                 "md1 : active raid1 sdb1[2] sda1[0]\n      929 blocks [2/1] [U_]\n"
                 "      [==>....]  recovery = 12.6% (370/929) finish=12.5min speed=332K/sec\n\n"
                 "md2 : active raid1 sdd1[1] sdc1[0]\n      512 blocks [2/2] [UU]\n"
                 "      \tresync=PENDING\n\n"
                 "md3 : active raid1 sdf1[1] sde1[0]\n      512 blocks [2/2] [UU]\n"
                 "      [>....]  check =  1.0% (5/512) finish=9.0min speed=1000K/sec\n\n"
                 "md4 : inactive sdg1[0](S)\n      512 blocks super 1.2\n       \n"
                 "md5 : clear raid1 sdh1[0]\n      512 blocks [1/1] [U]\n      \n");
  const auto lines = Collected(tree);
  EXPECT_THAT(LinesNamed(lines, "node_md_state"),
              ElementsAre(R"(node_md_state{device="md1",state="active"} 0)",
                          R"(node_md_state{device="md1",state="inactive"} 0)",
                          R"(node_md_state{device="md1",state="recovering"} 1)",
                          R"(node_md_state{device="md1",state="resync"} 0)",
                          R"(node_md_state{device="md1",state="check"} 0)",
                          R"(node_md_state{device="md2",state="active"} 0)",
                          R"(node_md_state{device="md2",state="inactive"} 0)",
                          R"(node_md_state{device="md2",state="recovering"} 0)",
                          R"(node_md_state{device="md2",state="resync"} 1)",
                          R"(node_md_state{device="md2",state="check"} 0)",
                          R"(node_md_state{device="md3",state="active"} 0)",
                          R"(node_md_state{device="md3",state="inactive"} 0)",
                          R"(node_md_state{device="md3",state="recovering"} 0)",
                          R"(node_md_state{device="md3",state="resync"} 0)",
                          R"(node_md_state{device="md3",state="check"} 1)",
                          R"(node_md_state{device="md4",state="active"} 0)",
                          R"(node_md_state{device="md4",state="inactive"} 1)",
                          R"(node_md_state{device="md4",state="recovering"} 0)",
                          R"(node_md_state{device="md4",state="resync"} 0)",
                          R"(node_md_state{device="md4",state="check"} 0)",
                          R"(node_md_state{device="md5",state="active"} 0)",
                          R"(node_md_state{device="md5",state="inactive"} 0)",
                          R"(node_md_state{device="md5",state="recovering"} 0)",
                          R"(node_md_state{device="md5",state="resync"} 0)",
                          R"(node_md_state{device="md5",state="check"} 0)"));
  // With a progress line the value is the first number of its pair, 370 of (370/929) for md1. A
  // pending resync has done nothing yet, hence 0 for md2. Without any sync line the value is the
  // size, 512 for md4 and md5.
  EXPECT_THAT(LinesNamed(lines, "node_md_blocks_synced"),
              ElementsAre(R"(node_md_blocks_synced{device="md1"} 370)",
                          R"(node_md_blocks_synced{device="md2"} 0)",
                          R"(node_md_blocks_synced{device="md3"} 5)",
                          R"(node_md_blocks_synced{device="md4"} 512)",
                          R"(node_md_blocks_synced{device="md5"} 512)"));
  // The brace in the prefix keeps node_md_disks_required out. The only member of md4 is marked
  // (S), and an inactive array has no [n/m] pair, so it counts as one spare and no active disk.
  EXPECT_THAT(LinesNamed(lines, "node_md_disks{device=\"md4\""),
              ElementsAre(R"(node_md_disks{device="md4",state="active"} 0)",
                          R"(node_md_disks{device="md4",state="failed"} 0)",
                          R"(node_md_disks{device="md4",state="spare"} 1)"));
}

// A mirror rebuilding its second disk counts that disk as a spare, and a
// reshape reports its progress as the blocks synced.
TEST(MdadmCollectorTest, RebuildAndReshapeAccountForEveryMember) {
  // The lines are a selection, matched without regard to order; the total is checked separately.
  const struct {
    std::string fixture;
    std::vector<std::string> lines;
  } cases[] = {
      {"raid1_rebuilding.txt",
       {R"(node_md_disks_required{device="md0"} 2)",
        R"(node_md_disks{device="md0",state="active"} 1)",
        R"(node_md_disks{device="md0",state="failed"} 0)",
        R"(node_md_disks{device="md0",state="spare"} 1)",
        R"(node_md_state{device="md0",state="recovering"} 1)",
        R"(node_md_blocks{device="md0"} 1046528)",
        R"(node_md_blocks_synced{device="md0"} 132096)"}},
      {"raid5_reshaping.txt",
       {R"(node_md_disks_required{device="md1"} 4)",
        R"(node_md_disks{device="md1",state="active"} 4)",
        R"(node_md_disks{device="md1",state="failed"} 0)",
        R"(node_md_disks{device="md1",state="spare"} 0)",
        R"(node_md_state{device="md1",state="active"} 1)",
        R"(node_md_blocks{device="md1"} 1953258496)",
        R"(node_md_blocks_synced{device="md1"} 81064448)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    testing::FixtureTree tree;
    // No sys directory is written, so the sysfs pass adds nothing and the eleven lines below are
    // all from mdstat.
    tree.WriteFile("proc/mdstat", MdstatFixture(c.fixture));
    const auto lines = Collected(tree);
    ASSERT_EQ(lines.size(), 11u);
    for (const std::string& line : c.lines) {
      EXPECT_THAT(lines, Contains(line));
    }
  }
}

// While a reshape changes the member count, md.c writes "raid_disks" as the
// new count with the old one in brackets ("%d (%d)"): the array has the new.
TEST(MdadmCollectorTest, RaidDisksDuringAReshapeAreTheNewCount) {
  // The number in front is the one served, whether the array grows, "4 (3)", or shrinks, "3 (4)".
  // Text without a leading number is refused, so "(3)" must not fall back to the bracketed count.
  const struct {
    std::string_view raidDisks;
    std::optional<double> served;
  } cases[] = {
      {"4 (3)", 4}, {"3 (4)", 3}, {"4", 4}, {"(3)", std::nullopt}, {"four (3)", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raidDisks);
    testing::FixtureTree tree;
    tree.WriteFile("proc/mdstat", kIdleMirror);
    WriteMdDir(tree, "md0", "raid5", c.raidDisks, "0");
    testing::CollectingSink sink;
    MdadmCollector(tree.Path("proc"), tree.Path("sys")).Collect(sink);
    // An absent sample compares equal to nullopt, so the same check covers the refused texts.
    EXPECT_EQ(sink.Value("node_md_raid_disks", {{"device", "md0"}}), c.served);
    // A refused raid_disks is reported exactly once, and an accepted one reports nothing.
    EXPECT_EQ(sink.dropped.size(), c.served ? 0u : 1u);
  }
}

// The md directory is complete, yet no sample comes out: without mdstat the sysfs pass does not
// contribute either. The missing file is still handed to the sink, as a single ENOENT.
TEST(MdadmCollectorTest, NoMdstatMeansNoArraysAndNoFailure) {
  testing::FixtureTree tree;
  // The directory exists and only the file in it is missing, which sets this case apart from a
  // missing proc root.
  tree.MakeDir("proc");
  WriteMdDir(tree, "md0", "raid1", "2", "0");
  const testing::CollectingSink sink = Collect(tree);
  EXPECT_THAT(sink.samples, IsEmpty());
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_TRUE(sink.dropped[0].Is(ENOENT)) << sink.dropped[0].Message();
}

// md1's resync line lacks its finish time: md1 is left out of the mdstat
// pass, reported with the file; md0 and both arrays' sysfs samples stay.
TEST(MdadmCollectorTest, AnArrayWhoseMdstatLinesDoNotParseIsLeftOutAlone) {
  testing::FixtureTree tree;
  tree.WriteFile("proc/mdstat", std::string(kIdleMirror) +
                                    "md1 : active raid1 sdd1[1] sdc1[0]\n"
                                    "      512 blocks [2/2] [UU]\n"
                                    "      [=>..]  resync = 9.0% (46/512) speed=100K/sec\n\n");
  // Both arrays are valid in sysfs, so whatever md1 loses comes from its mdstat lines alone.
  WriteMdDir(tree, "md0", "raid1", "2", "0");
  WriteMdDir(tree, "md1", "raid1", "2", "0");
  const testing::CollectingSink sink = Collect(tree);
  const auto lines = sink.Lines();
  // Eleven mdstat samples for md0 and none for md1, then two sysfs samples for each of the two
  // arrays. The check is fatal because the lines are indexed next.
  ASSERT_EQ(lines.size(), 11u + 4u);
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_THAT(lines[i], HasSubstr(R"(device="md0")"));
  }
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 11, lines.end()),
      ElementsAre(R"(node_md_raid_disks{device="md0"} 2)", R"(node_md_degraded{device="md0"} 0)",
                  R"(node_md_raid_disks{device="md1"} 2)", R"(node_md_degraded{device="md1"} 0)"));
  ASSERT_EQ(sink.dropped.size(), 1u);
  // The message carries the path of the file first and then the parser's own text, which names the
  // array.
  EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path("proc/mdstat") + ": "));
  EXPECT_THAT(sink.dropped[0].Message(), HasSubstr("md device \"md1\": no sync finish time"));
}

TEST(MdadmCollectorTest, InaccessibleRootsEndTheCollection) {
  testing::FixtureTree tree;
  tree.WriteFile("proc/mdstat", kIdleMirror);
  WriteMdDir(tree, "md0", "raid1", "2", "0");
  // A regular file used as a root: any path below it cannot be opened, though the root itself
  // exists.
  tree.WriteFile("file", "");
  // Only the two roots vary; the tree stays the same for all the calls.
  const auto collect = [&](const std::string& proc, const std::string& sys) {
    testing::CollectingSink sink;
    std::make_shared<MdadmCollector>(tree.Path(proc), tree.Path(sys))->Collect(sink);
    return sink.samples.size();
  };
  // The control: 11 + 2 samples when both roots are good, so the zeros below come from the root
  // and not from the tree.
  EXPECT_EQ(collect("proc", "sys"), 13u);
  // A bad proc root gives nothing at all, even with a good sys root.
  EXPECT_EQ(collect("file", "sys"), 0u);
  EXPECT_EQ(collect("missing", "sys"), 0u);
  // A bad sys root comes too late to undo the first pass, so its eleven samples stay.
  EXPECT_EQ(collect("proc", "missing"), 11u);
  EXPECT_EQ(collect("proc", "file"), 11u);
}

// Four arrays of different levels; one broken attribute leaves out only the
// sysfs samples of its array, reported with the file and its errno, and the
// mdstat samples stay.
TEST(MdadmCollectorTest, SysfsPassLeavesOutOnlyTheArrayThatFails) {
  // The member lists agree with the directories written below, but the sysfs values do not come
  // from here; this text only has to parse, to give the 44 samples in front.
  constexpr std::string_view mdstat =
      "Personalities : [raid1] [raid0] [linear] [raid6] [raid5] [raid4] \n"
      "md0 : active raid1 sdb1[1] sda1[0]\n      512 blocks [2/2] [UU]\n      \n"
      "md1 : active raid5 sdc1[2] sdb1[1] sda1[0]\n"
      "      1024 blocks super 1.2 level 5, 512k chunk, algorithm 2 [3/2] [UU_]\n      \n"
      "md2 : active raid0 sdb1[1] sda1[0]\n      1024 blocks super 1.2 512k chunks\n      \n"
      "md3 : active linear sdb1[1] sda1[0]\n      1024 blocks super 1.2 0k rounding\n      \n"
      "unused devices: <none>\n";
  // In array order, with raid_disks before degraded. The 0 for md2 and md3 is not read from a
  // file: their degraded file holds text that is no number.
  const std::vector<std::string> allSysfs = {
      R"(node_md_raid_disks{device="md0"} 2)", R"(node_md_degraded{device="md0"} 0)",
      R"(node_md_raid_disks{device="md1"} 3)", R"(node_md_degraded{device="md1"} 1)",
      R"(node_md_raid_disks{device="md2"} 2)", R"(node_md_degraded{device="md2"} 0)",
      R"(node_md_raid_disks{device="md3"} 2)", R"(node_md_degraded{device="md3"} 0)",
  };
  // An empty file name means that the tree is left as written. An errnum of 0 on a failing case
  // means that the file was read and its content refused, so there is no system error to report;
  // ENOENT stands for a removed file. Attributes that have no sample of their own, such as uuid or
  // a member's state, still have to be readable for the array to be served.
  const struct {
    std::string name;
    std::string file;                    // below sys/block
    std::optional<std::string> content;  // nullopt: removed
    bool served;                         // the array of `file` keeps its samples
    int errnum;                          // of the reported failure
  } cases[] = {
      {"all readable", "", std::nullopt, true, 0},
      {"sync_completed with numbers", "md1/md/sync_completed", "2048 / 4096\n", true, 0},
      {"chunk_size missing on linear, never read", "md3/md/chunk_size", std::nullopt, true, 0},
      {"sync_completed garbled", "md0/md/sync_completed", "delayed\n", false, 0},
      {"sync_completed with one number", "md1/md/sync_completed", "2048\n", false, 0},
      {"sync_completed with a sign", "md1/md/sync_completed", "-1 / 4096\n", false, 0},
      {"degraded missing on raid1", "md0/md/degraded", std::nullopt, false, ENOENT},
      {"degraded not a number on raid5", "md1/md/degraded", "one\n", false, 0},
      {"sync_action missing", "md1/md/sync_action", std::nullopt, false, ENOENT},
      {"chunk_size garbled on raid0", "md2/md/chunk_size", "512k\n", false, 0},
      {"member state missing", "md2/md/dev-sdb1/state", std::nullopt, false, ENOENT},
      {"uuid missing on linear", "md3/md/uuid", std::nullopt, false, ENOENT},
      {"metadata_version missing", "md3/md/metadata_version", std::nullopt, false, ENOENT},
      {"array_state missing", "md0/md/array_state", std::nullopt, false, ENOENT},
      {"raid_disks negative", "md3/md/raid_disks", "-1\n", false, 0},
      {"level missing", "md1/md/level", std::nullopt, false, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh tree for each case, so a removed or garbled file does not carry over to the next.
    testing::FixtureTree tree;
    tree.WriteFile("proc/mdstat", mdstat);
    WriteMdDir(tree, "md0", "raid1", "2", "0");
    WriteMdDir(tree, "md1", "raid5", "3", "1");
    WriteMdDir(tree, "md2", "raid0", "2", "");
    WriteMdDir(tree, "md3", "linear", "2", "");
    // Neither directory may produce a sample or a reported failure: the checks on the dropped list
    // would catch the latter.
    tree.MakeDir("sys/block/sda/device");   // not an array
    tree.MakeDir("sys/block/md9/holders");  // no "md" directory: not an array either
    const std::string path = "sys/block/" + c.file;
    // The guard matters: with an empty file name, path would be the sys/block directory itself.
    if (!c.file.empty()) c.content ? tree.WriteFile(path, *c.content) : tree.Remove(path);
    const testing::CollectingSink sink = Collect(tree);
    const auto lines = sink.Lines();
    // Four arrays with eleven samples each, in every case, since the cases change only files below
    // sys/block.
    constexpr std::size_t mdstatSamples = 4 * 11;
    // Fatal, because begin() + 44 below would run past the end of a shorter vector.
    ASSERT_GE(lines.size(), mdstatSamples);
    std::vector<std::string> expected = allSysfs;
    if (!c.served) {
      // The array is the part of the path before the first slash: "md1/md/level" gives
      // device="md1". The closing quote keeps a longer name with the same start from matching.
      const std::string device = "device=\"" + c.file.substr(0, c.file.find('/')) + "\"";
      std::erase_if(expected, [&](const std::string& line) {
        return line.find(device) != std::string::npos;
      });
      // Guards the table itself: a mistyped device would remove nothing and the case would then
      // expect the wrong lines.
      ASSERT_EQ(expected.size(), allSysfs.size() - 2);
      ASSERT_EQ(sink.dropped.size(), 1u);
      // The whole path is expected, so the report must name the very file that was broken and not
      // only its array.
      EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path(path)));
      EXPECT_EQ(sink.dropped[0].Errno(), c.errnum) << sink.dropped[0].Message();
    } else {
      EXPECT_THAT(sink.dropped, IsEmpty());
    }
    // The arrays that did not fail keep both samples and their order, also those that come after
    // the broken one.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + mdstatSamples, lines.end()), expected);
  }
}

TEST(MdadmCollectorTest, ReadErrorInTheSysfsPassLeavesOutOnlyItsArray) {
  testing::FixtureTree tree;
  tree.WriteFile("proc/mdstat", kIdleMirror);
  WriteMdDir(tree, "md0", "raid1", "2", "0");
  // This array is in sysfs but not in mdstat. It still gets its samples, since the sysfs pass
  // finds arrays by their directories and not from the first pass.
  WriteMdDir(tree, "md1", "raid1", "2", "1");
  const std::string arrayState = tree.Path("sys/block/md0/md/array_state");
  // The file exists and is valid; the error comes from the fault, which lasts until the end of the
  // test.
  ScopedFileFault fault(arrayState, EIO);
  const testing::CollectingSink sink = Collect(tree);
  const auto lines = sink.Lines();
  // Eleven mdstat samples for md0, which the fault does not touch, and two sysfs samples for md1.
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 11, lines.end()),
      ElementsAre(R"(node_md_raid_disks{device="md1"} 2)", R"(node_md_degraded{device="md1"} 1)"));
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_TRUE(sink.dropped[0].Is(EIO));
  EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(arrayState));
  // Pins the number of attempts on the broken file at one, so that a retry within the same
  // collection would be noticed.
  EXPECT_EQ(fault.Attempts(), 1);
}

// Goes the whole way through registry and text format, so that names, help texts, labels and types
// are judged together on the page that a scrape would get.
TEST(MdadmCollectorTest, ScrapedPagePassesPromtool) {
  testing::FixtureTree tree;
  tree.WriteFile("proc/mdstat", MdstatFixture("several_arrays.txt"));
  // The five directories match the arrays of the fixture, so each array on the page has samples
  // from both passes.
  for (const char* device : {"md123", "md125", "md127"})
    WriteMdDir(tree, device, "raid1", "2", "1");
  for (const char* device : {"md124", "md126"}) WriteMdDir(tree, device, "raid0", "2", "");
  metrics::Registry registry;
  registry.Register(std::make_shared<MdadmCollector>(tree.Path("proc"), tree.Path("sys")));
  const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The newline after the value makes sure that it is exactly 1 and not the start of a longer
  // number.
  EXPECT_THAT(answer.body, ::testing::HasSubstr("node_md_degraded{device=\"md127\"} 1\n"));
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  // The page is printed along with promtool's output, since its complaints are hard to place
  // without the text.
  EXPECT_EQ(check.exitStatus, 0) << check.output << answer.body;
}

TEST(MdadmCollectorTest, ConcurrentCollectsSeeTheSameArrays) {
  testing::FixtureTree tree;
  tree.WriteFile("proc/mdstat", kIdleMirror);
  WriteMdDir(tree, "md0", "raid1", "2", "0");
  // One collector shared by all the threads; a collector for each thread would not exercise any
  // state kept inside it.
  const auto collector = std::make_shared<MdadmCollector>(tree.Path("proc"), tree.Path("sys"));
  testing::CollectingSink reference;
  collector->Collect(reference);
  // Without this, runs that all came back empty would equal the reference and the test would pass
  // for nothing.
  ASSERT_EQ(reference.samples.size(), 13u);

  // The tree does not change in the meantime, so each sink must match the single run in full,
  // including the order of the lines.
  for (const auto& sink : testing::CollectConcurrently(*collector)) {
    EXPECT_EQ(sink.Lines(), reference.Lines());
  }
}

}  // namespace
}  // namespace quillmon::collectors
