// The per-DIMM layer of EDAC, written from the kernel's ABI text
// (sysfs-devices-edac) and edac_mc_sysfs.c: mc<N>/dimm<M> for drivers that
// lay memory out by channel and slot, mc<N>/rank<M> for csrow-based ones.
#include "collectors/edac_dimm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

#include "collectors/edac_collector.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Stage = ScopedFileFault::Stage;

// Relative to the fixture tree's root, with a closing slash, so "mc0/dimm1/" can be appended as it
// stands.
constexpr std::string_view kMc = "devices/system/edac/mc/";

// The members keep this order because the tests fill the struct by position. A test that gives
// just label and location, as {"A\n", "channel 0 slot 1\n"}, gets the defaults for the rest. The
// strings are raw file contents, newline included.
struct DimmFiles {
  std::string label;  // the kernel writes nothing for a label never set
  std::string location;
  // In MiB: the collector multiplies by 1048576, so 16384 is served as 17179869184 bytes.
  std::string size = "16384\n";
  std::string memType = "Registered-DDR4\n";
  std::string devType = "x4\n";
  std::string edacMode = "SECDED\n";
  std::optional<std::string> ce = "0\n";  // nullopt: a kernel without the file
  std::optional<std::string> ue = "0\n";
};

// The label file is written even when the label is empty, so a label never set is an empty file,
// not an absent one.
void WriteDimm(const testing::FixtureTree& tree, const std::string& dir, const DimmFiles& f) {
  const std::string base = std::string(kMc) + dir + "/";
  tree.WriteFile(base + "dimm_label", f.label);
  tree.WriteFile(base + "dimm_location", f.location);
  tree.WriteFile(base + "size", f.size);
  tree.WriteFile(base + "dimm_mem_type", f.memType);
  tree.WriteFile(base + "dimm_dev_type", f.devType);
  tree.WriteFile(base + "dimm_edac_mode", f.edacMode);
  // An unset counter leaves its file absent, which is different from a file holding 0: the
  // collector then serves no line for that counter.
  if (f.ce) tree.WriteFile(base + "dimm_ce_count", *f.ce);
  if (f.ue) tree.WriteFile(base + "dimm_ue_count", *f.ue);
}

// The controller's own counters, all zero, so that only DIMM lines differ.
void WriteController(const testing::FixtureTree& tree, const std::string& mc) {
  for (const char* file : {"ce_count", "ce_noinfo_count", "ue_count", "ue_noinfo_count"}) {
    tree.WriteFile(std::string(kMc) + mc + "/" + file, "0\n");
  }
}

// Keeps the sink's order, so callers can check the sequence of lines as well as their content. The
// controller's own metrics start with node_edac_ but not node_edac_dimm_, and fall out here.
std::vector<std::string> DimmLines(const testing::CollectingSink& sink) {
  std::vector<std::string> lines;
  for (const std::string& line : sink.Lines()) {
    if (line.starts_with("node_edac_dimm_")) lines.push_back(line);
  }
  return lines;
}

// Each case builds its own tree, runs the whole collector over it and compares the DIMM lines as
// exposition text. The location files end in a space and a newline, as in "channel 0 slot 0 \n",
// and the expected label values show both trimmed.
TEST(EdacDimmTest, LayoutsOfCurrentDrivers) {
  const struct {
    std::string name;
    std::vector<std::pair<std::string, DimmFiles>> dimms;  // below devices/system/edac/mc
    // In the order served: for each DIMM the correctable count, the uncorrectable count, info,
    // then size. The match is ordered, so a reordering in the collector fails here.
    std::vector<std::string> lines;
  } cases[] = {
      {"sb_edac: a DIMM per channel and slot, labelled by socket, home agent and channel",
       {{"mc0/dimm0",
         {"CPU_SrcID#0_Ha#0_Chan#0_DIMM#0\n", "channel 0 slot 0 \n", "32768\n", "Registered-DDR4\n",
          "x4\n", "S4ECD4ED\n", "2\n", "0\n"}},
        {"mc0/dimm6",
         {"CPU_SrcID#0_Ha#0_Chan#2_DIMM#0\n", "channel 2 slot 0 \n", "32768\n", "Registered-DDR4\n",
          "x4\n", "S4ECD4ED\n", "41\n", "1\n"}}},
       {
           R"(node_edac_dimm_correctable_errors_total{controller="0",dimm="dimm0",label="CPU_SrcID#0_Ha#0_Chan#0_DIMM#0",location="channel 0 slot 0"} 2)",
           R"(node_edac_dimm_uncorrectable_errors_total{controller="0",dimm="dimm0",label="CPU_SrcID#0_Ha#0_Chan#0_DIMM#0",location="channel 0 slot 0"} 0)",
           R"(node_edac_dimm_info{controller="0",dev_type="x4",dimm="dimm0",edac_mode="S4ECD4ED",label="CPU_SrcID#0_Ha#0_Chan#0_DIMM#0",location="channel 0 slot 0",mem_type="Registered-DDR4"} 1)",
           R"(node_edac_dimm_size_bytes{controller="0",dimm="dimm0",label="CPU_SrcID#0_Ha#0_Chan#0_DIMM#0",location="channel 0 slot 0"} 34359738368)",
           R"(node_edac_dimm_correctable_errors_total{controller="0",dimm="dimm6",label="CPU_SrcID#0_Ha#0_Chan#2_DIMM#0",location="channel 2 slot 0"} 41)",
           R"(node_edac_dimm_uncorrectable_errors_total{controller="0",dimm="dimm6",label="CPU_SrcID#0_Ha#0_Chan#2_DIMM#0",location="channel 2 slot 0"} 1)",
           R"(node_edac_dimm_info{controller="0",dev_type="x4",dimm="dimm6",edac_mode="S4ECD4ED",label="CPU_SrcID#0_Ha#0_Chan#2_DIMM#0",location="channel 2 slot 0",mem_type="Registered-DDR4"} 1)",
           R"(node_edac_dimm_size_bytes{controller="0",dimm="dimm6",label="CPU_SrcID#0_Ha#0_Chan#2_DIMM#0",location="channel 2 slot 0"} 34359738368)",
       }},
      {"ghes_edac: one flat layer, labelled from the firmware's bank and locator",
       {{"mc0/dimm0",
         {"NODE 1 CPU1_DIMM_A1\n", "memory 0 \n", "16384\n", "Registered-DDR4\n", "Unknown\n",
          "SECDED\n", "0\n", "0\n"}}},
       {
           R"(node_edac_dimm_correctable_errors_total{controller="0",dimm="dimm0",label="NODE 1 CPU1_DIMM_A1",location="memory 0"} 0)",
           R"(node_edac_dimm_uncorrectable_errors_total{controller="0",dimm="dimm0",label="NODE 1 CPU1_DIMM_A1",location="memory 0"} 0)",
           R"(node_edac_dimm_info{controller="0",dev_type="Unknown",dimm="dimm0",edac_mode="SECDED",label="NODE 1 CPU1_DIMM_A1",location="memory 0",mem_type="Registered-DDR4"} 1)",
           R"(node_edac_dimm_size_bytes{controller="0",dimm="dimm0",label="NODE 1 CPU1_DIMM_A1",location="memory 0"} 17179869184)",
       }},
      {"csrow-based driver: ranks by chip select and channel, label never set, second controller",
       {{"mc1/rank1",
         {"", "csrow 0 channel 1 \n", "4096\n", "Unbuffered-DDR4\n", "x8\n", "SECDED\n", "7\n",
          "0\n"}}},
       {
           R"(node_edac_dimm_correctable_errors_total{controller="1",dimm="rank1",label="",location="csrow 0 channel 1"} 7)",
           R"(node_edac_dimm_uncorrectable_errors_total{controller="1",dimm="rank1",label="",location="csrow 0 channel 1"} 0)",
           R"(node_edac_dimm_info{controller="1",dev_type="x8",dimm="rank1",edac_mode="SECDED",label="",location="csrow 0 channel 1",mem_type="Unbuffered-DDR4"} 1)",
           R"(node_edac_dimm_size_bytes{controller="1",dimm="rank1",label="",location="csrow 0 channel 1"} 4294967296)",
       }},
      {"kernel without per-DIMM counters: info and size only",
       {{"mc0/dimm0",
         {"DIMM_A1\n", "channel 0 slot 0 \n", "8192\n", "Unbuffered-DDR3\n", "x8\n", "SECDED\n",
          std::nullopt, std::nullopt}}},
       {
           R"(node_edac_dimm_info{controller="0",dev_type="x8",dimm="dimm0",edac_mode="SECDED",label="DIMM_A1",location="channel 0 slot 0",mem_type="Unbuffered-DDR3"} 1)",
           R"(node_edac_dimm_size_bytes{controller="0",dimm="dimm0",label="DIMM_A1",location="channel 0 slot 0"} 8589934592)",
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    for (const auto& [dir, files] : c.dimms) {
      // The part before the slash names the controller: "mc1/rank1" gives "mc1". With two DIMMs
      // under one controller the same zeros are simply written twice.
      WriteController(tree, dir.substr(0, dir.find('/')));
      WriteDimm(tree, dir, files);
    }
    testing::CollectingSink sink;
    EdacCollector(tree.Root()).Collect(sink);
    EXPECT_THAT(DimmLines(sink), ElementsAreArray(c.lines));
    // Absent counter files, as in the last case, must not be reported as failures either.
    EXPECT_THAT(sink.dropped, IsEmpty());
  }
}

// Checks the order of the samples across the controller and its DIMMs, and the metric kind of each
// sample.
TEST(EdacDimmTest, DimmsFollowTheControllersCountersAndKeepTheirKinds) {
  testing::FixtureTree tree;
  WriteController(tree, "mc0");
  tree.MakeDir(std::string(kMc) + "mc0/dimm_extra");  // no digit: not a DIMM
  WriteDimm(tree, "mc0/dimm1", {"A\n", "channel 0 slot 1\n"});
  WriteDimm(tree, "mc0/dimm10", {"B\n", "channel 1 slot 0\n"});
  testing::CollectingSink sink;
  EdacCollector(tree.Root()).Collect(sink);
  const auto lines = sink.Lines();
  // Four controller samples, then four for each of two DIMMs, 12 in all; dimm_extra adds none. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(lines.size(), 4u + 2 * 4);
  EXPECT_THAT(lines[0], HasSubstr("node_edac_correctable_errors_total{"));
  EXPECT_THAT(lines[4], HasSubstr(R"(dimm="dimm1")"));
  // The closing quote matters: without it, dimm="dimm1 would match dimm10 as well. Index 8 is 4
  // controller lines plus the 4 of dimm1.
  EXPECT_THAT(lines[8], HasSubstr(R"(dimm="dimm10")"));
  for (const auto& sample : sink.samples) {
    // Names ending in _total must be counters; info and size must be gauges. The loop covers the
    // controller's samples too.
    const bool counter = sample.Desc()->Name().ends_with("_total");
    EXPECT_EQ(sample.Desc()->Kind(), counter ? metrics::MetricKind::Counter : metrics::MetricKind::Gauge)
        << sample.Desc()->Name();
  }
}

// Three DIMMs; each case breaks dimm1. It is left out alone, reported with
// the file and errno; its controller's counters and the other DIMMs stay.
TEST(EdacDimmTest, AFailingDimmIsLeftOutAlone) {
  const struct {
    std::string name;
    std::string file;                    // in dimm1
    // Replaces the valid content with text that must not parse. Counts are read strictly: "1 "
    // with its trailing space is refused, although the same space after a location is trimmed.
    std::optional<std::string> content;  // written before the fault
    // 0 installs no fault, and the stage of that row is then unused.
    int errnum;
    Stage stage;
    // 0 where the file was read but its content refused, since no system call failed.
    int reportedErrno;
  } cases[] = {
      {"label read i/o error", "dimm_label", std::nullopt, EIO, Stage::Read, EIO},
      {"location not permitted", "dimm_location", std::nullopt, EACCES, Stage::Open, EACCES},
      {"mem type without data", "dimm_mem_type", std::nullopt, ENODATA, Stage::Read, ENODATA},
      {"ce count read would block", "dimm_ce_count", std::nullopt, EAGAIN, Stage::Read, EAGAIN},
      {"ue count fails to open", "dimm_ue_count", std::nullopt, EIO, Stage::Open, EIO},
      {"size not a number", "size", "big\n", 0, Stage::Read, 0},
      {"ce count negative", "dimm_ce_count", "-1\n", 0, Stage::Read, 0},
      {"ue count with a stray space", "dimm_ue_count", "1 \n", 0, Stage::Read, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteController(tree, "mc0");
    // A healthy DIMM on each side of the broken one shows that collection goes on past the failure
    // and keeps what came before it.
    for (const char* dimm : {"dimm0", "dimm1", "dimm2"}) {
      WriteDimm(tree, std::string("mc0/") + dimm, {std::string(dimm) + "\n", "memory 0\n"});
    }
    const std::string path = tree.Path(std::string(kMc) + "mc0/dimm1/" + c.file);
    if (c.content) tree.WriteFile(std::string(kMc) + "mc0/dimm1/" + c.file, *c.content);
    // Optional because rows with bad content need no fault. Declared inside the loop so that it
    // ends with its row and cannot reach the next one.
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(path, c.errnum, c.stage);

    testing::CollectingSink sink;
    EdacCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Value("node_edac_correctable_errors_total", {{"controller", "0"}}), 0);
    std::vector<std::string> served;
    // A served DIMM has one info sample, so the dimm labels of these samples list the DIMMs that
    // got through.
    for (const auto& sample : sink.Named("node_edac_dimm_info")) {
      for (const auto& [name, value] : sample.Labels()) {
        if (name == "dimm") served.push_back(value);
      }
    }
    EXPECT_THAT(served, ElementsAre("dimm0", "dimm2"));
    // One report per broken DIMM, even though its other files are readable.
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(path));
    EXPECT_EQ(sink.dropped[0].Errno(), c.reportedErrno);
  }
}

// The reverse of the case above: the controller's file is broken and its DIMM is sound.
TEST(EdacDimmTest, AFailingControllerCounterLeavesItsDimmsServed) {
  testing::FixtureTree tree;
  WriteController(tree, "mc0");
  // Overwrites the zero from WriteController, so this line has to come after that call.
  tree.WriteFile(std::string(kMc) + "mc0/ce_count", "x\n");
  WriteDimm(tree, "mc0/dimm0", {"DIMM_A1\n", "channel 0 slot 0\n"});
  testing::CollectingSink sink;
  EdacCollector(tree.Root()).Collect(sink);
  // The sample is missing altogether; a 0 would claim that no errors had occurred.
  EXPECT_THAT(sink.Named("node_edac_correctable_errors_total"), IsEmpty());
  EXPECT_EQ(sink.Named("node_edac_dimm_info").size(), 1u);
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_THAT(sink.dropped[0].Message(), HasSubstr("mc0/ce_count"));
}

TEST(EdacDimmTest, ReadsTextsCutTrimmedAndValid) {
  testing::FixtureTree tree;
  const std::string dir = std::string(kMc) + "mc0/dimm0";
  // The literal is split after \xFF because a hex escape takes every hex digit that follows, and
  // "A1" would be read as part of it. The byte 0xFF never occurs in UTF-8, so it must come back as
  // U+FFFD, the bytes EF BF BD. The location is 140 characters long and must be cut to 128.
  WriteDimm(tree, "mc0/dimm0",
            {"Bank\xFF"
             "A1\n",
             std::string(140, 'l'), "1\n", "DDR5\n", "x16\n", "None\n"});
  // Read directly, without the collector, so the tree needs no controller counters. The second
  // argument becomes the controller field, while "dimm0" comes from the end of the path.
  const auto dimm = ReadEdacDimm(tree.Path(dir), "0");
  ASSERT_TRUE(dimm.has_value()) << dimm.error().Message();
  // The size stays 1, as in the file; the conversion to bytes happens later, when the sample is
  // made.
  EXPECT_EQ(*dimm, (EdacDimm{"0", "dimm0",
                             "Bank\xEF\xBF\xBD"
                             "A1",
                             std::string(128, 'l'), "DDR5", "x16", "None", 1, 0, 0}));
}

TEST(EdacDimmTest, DimmDirectoriesAreDimmsThenRanksByteOrdered) {
  testing::FixtureTree tree;
  // Only "dimm" or "rank" followed by a digit counts, so "dimmx", the bare "rank", "csrow0" and
  // "power" are passed over.
  for (const char* dir : {"rank0", "dimm2", "dimm10", "csrow0", "dimmx", "power", "rank"}) {
    tree.MakeDir(std::string(kMc) + "mc0/" + dir);
  }
  const std::string mc = tree.Path(std::string(kMc) + "mc0");
  // Byte order, not numeric order: '1' sorts before '2', so dimm10 precedes dimm2. The directories
  // come back as full paths.
  EXPECT_THAT(EdacDimmDirs(mc), ElementsAre(mc + "/dimm10", mc + "/dimm2", mc + "/rank0"));
}

}  // namespace
}  // namespace quillmon::collectors
