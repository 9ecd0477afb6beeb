/*
 * Checks how the attribute files of each controller under class/nvme become one node_nvme_info
 * line, and what happens when some are missing, malformed or unreadable. Controllers are written
 * into a temporary tree, which a test may then damage or put a read fault on before collecting.
 * Results come back as served lines and, where a test uses its own sink, as reported failures. An
 * absent attribute costs only its label, while other read errors cost the whole controller.
 */
#include "collectors/nvme_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Writes the values exactly as given, with no newline added, so padding and line ends in a test's
// arguments are what the collector has to trim.
void writeController(const testing::FixtureTree& tree, const std::string& name,
                     const std::string& firmware, const std::string& model,
                     const std::string& serial, const std::string& state) {
  const std::string dir = "class/nvme/" + name + "/";
  tree.WriteFile(dir + "firmware_rev", firmware);
  tree.WriteFile(dir + "model", model);
  tree.WriteFile(dir + "serial", serial);
  tree.WriteFile(dir + "state", state);
}

// The constructor's argument type is spelled out because taking a function's address leaves no
// call to deduce it from. This returns lines only; tests that look at failures use a sink of their
// own.
constexpr auto Collect = &testing::CollectLinesOf<NVMeCollector, std::string>;

TEST(NVMeCollectorTest, OneInfoSamplePerControllerWithTrimmedAttributes) {
  testing::FixtureTree tree;
  // The kernel pads model and serial with spaces and ends every line.
  writeController(tree, "nvme0", "GDC5602Q\n", "SAMSUNG MZQL23T8HCLS-00A07               \n",
                  "S64HNE0T512345      \n", "live\n");
  // Covers the opposite form: no line ends, and a serial padded in front as well as behind.
  writeController(tree, "nvme1", "1.2.0", "Micron 7450", "  2232ABCD  ", "resetting");

  EXPECT_THAT(
      Collect(tree.Root()),
      ElementsAre(
          R"(node_nvme_info{device="nvme0",firmware_revision="GDC5602Q",model="SAMSUNG MZQL23T8HCLS-00A07",serial="S64HNE0T512345",state="live"} 1)",
          R"(node_nvme_info{device="nvme1",firmware_revision="1.2.0",model="Micron 7450",serial="2232ABCD",state="resetting"} 1)"));
}

TEST(NVMeCollectorTest, AnAttributeIsCutAt128BytesThenTrimmed) {
  testing::FixtureTree tree;
  // 126 letters and two spaces make exactly 128 bytes, so the cut falls just before "beyond" and
  // trimming then leaves the 126 letters. Trimming first would leave the two spaces in the label.
  const std::string head(126, 'M');
  writeController(tree, "nvme0", "1", head + "  beyond the first read", "s", "live");

  testing::CollectingSink sink;
  NVMeCollector(tree.Root()).Collect(sink);
  ASSERT_EQ(sink.samples.size(), 1u);
  EXPECT_EQ(sink.Value("node_nvme_info", {{"device", "nvme0"},
                                          {"firmware_revision", "1"},
                                          {"model", head},
                                          {"serial", "s"},
                                          {"state", "live"}}),
            1);
}

TEST(NVMeCollectorTest, InvalidUtf8InAnAttributeBecomesReplacementCharacters) {
  testing::FixtureTree tree;
  // The adjacent bytes ff and fe become a single replacement character, while 01 is valid UTF-8
  // and stays. The c3 opens a two-byte sequence that the space does not complete, so it alone is
  // replaced and the space survives.
  writeController(tree, "nvme0", "FW\xff\xfe\x01", "Vendor\xc3 SSD", "s", "live");

  testing::CollectingSink sink;
  NVMeCollector(tree.Root()).Collect(sink);
  ASSERT_EQ(sink.samples.size(), 1u);
  ASSERT_TRUE(sink.samples[0].Ok()) << sink.samples[0].Err()->Message();
  EXPECT_THAT(
      sink.Lines(),
      ElementsAre("node_nvme_info{device=\"nvme0\",firmware_revision=\"FW\xEF\xBF\xBD\x01\","
                  "model=\"Vendor\xEF\xBF\xBD SSD\",serial=\"s\",state=\"live\"} 1"));
}

// A controller whose file fails is left out alone, with the file and errno
// reported; an attribute the driver does not offer is an empty label.
TEST(NVMeCollectorTest, AFailingControllerIsLeftOutAlone) {
  const std::string nvme0 =
      R"(node_nvme_info{device="nvme0",firmware_revision="1",model="m",serial="s",state="live"} 1)";
  const std::string nvme1 =
      R"(node_nvme_info{device="nvme1",firmware_revision="1",model="m",serial="s",state="live"} 1)";
  struct Case {
    std::string name;
    std::function<void(const testing::FixtureTree&)> spoil;
    // Relative because each case gets a new tree, whose root is known only inside the loop.
    std::optional<std::pair<std::string, int>> fault;  // relative path, errno at read
    std::vector<std::string> lines;
    std::string failed;  // the file the failure names; empty: none
    int failedErrno;
  };
  // ENOENT on one attribute is tolerated, but on the class directory it is reported. The plain
  // file nvme2 gives ENOTDIR when a path below it is opened, which must not pass for an absent
  // attribute; otherwise it would be served with empty labels.
  const Case cases[] = {
      {"no nvme class",
       [](const auto& tree) { tree.Remove("class/nvme"); },
       std::nullopt,
       {},
       "class/nvme",
       ENOENT},
      {"second controller lacks firmware_rev",
       [](const auto& tree) { tree.Remove("class/nvme/nvme1/firmware_rev"); },
       std::nullopt,
       {nvme0,
        R"(node_nvme_info{device="nvme1",firmware_revision="",model="m",serial="s",state="live"} 1)"},
       "",
       0},
      {"first controller lacks state",
       [](const auto& tree) { tree.Remove("class/nvme/nvme0/state"); },
       std::nullopt,
       {R"(node_nvme_info{device="nvme0",firmware_revision="1",model="m",serial="s",state=""} 1)",
        nvme1},
       "",
       0},
      {"serial read fails",
       [](const auto&) {},
       std::pair{"class/nvme/nvme1/serial", EIO},
       {nvme0},
       "class/nvme/nvme1/serial",
       EIO},
      {"model cannot be opened",
       [](const auto&) {},
       std::pair{"class/nvme/nvme0/model", EACCES},
       {nvme1},
       "class/nvme/nvme0/model",
       EACCES},
      {"class entry is a plain file",
       [](const auto& tree) { tree.WriteFile("class/nvme/nvme2", ""); },
       std::nullopt,
       {nvme0, nvme1},
       "class/nvme/nvme2/firmware_rev",
       ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    writeController(tree, "nvme0", "1", "m", "s", "live");
    writeController(tree, "nvme1", "1", "m", "s", "live");
    // Runs once both controllers exist, since the cases remove or add to what was just written.
    c.spoil(tree);
    std::optional<ScopedFileFault> fault;
    if (c.fault) {
      // EACCES is raised when the file is opened and EIO only when it is read, so both steps are
      // seen to drop the controller.
      fault.emplace(
          tree.Path(c.fault->first), c.fault->second,
          c.fault->second == EACCES ? ScopedFileFault::Stage::Open : ScopedFileFault::Stage::Read);
    }
    testing::CollectingSink sink;
    NVMeCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Lines(), c.lines);
    if (c.failed.empty()) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      // With no failure expected there is no entry to index, and failedErrno has no meaning.
      continue;
    }
    // Guards the indexing below. A failed ASSERT leaves the whole test, so later cases do not run.
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path(c.failed)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.failedErrno);
  }
}

}  // namespace
}  // namespace quillmon::collectors
