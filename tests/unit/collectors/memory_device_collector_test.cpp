/*
 * Feeds hand-built SMBIOS memory device records to the collector and compares the exact
 * node_memory_device_* lines it serves. Each record is turned into bytes, written as a raw file in
 * a temporary tree and read back through a collector pointed at that tree. The sink then holds the
 * lines served and the failures reported. Files and faults have to be in place before the
 * collector is constructed, because it already reads the records there.
 */
#include "collectors/memory_device_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"
#include "support/promtool.h"
#include "support/smbios_records.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Record = testing::MemoryDeviceRecord;

// Relative to the tree's root. The closing slash matters because entry names are appended
// directly: "17-0" becomes firmware/dmi/entries/17-0/raw.
constexpr std::string_view kEntries = "firmware/dmi/entries/";

void WriteEntry(const testing::FixtureTree& tree, const std::string& entry,
                const std::string& raw) {
  tree.WriteFile(std::string(kEntries) + entry + "/raw", raw);
}

// Changes only what differs from the default record, so the form factor stays DIMM in kEmptyInfo.
// The two zeros are served differently: size 0 is a sample of value 0, speed 0 is an empty
// configured_speed label.
Record EmptySlot() {
  Record slot;
  slot.handle = 0x1101;
  slot.size = 0;
  slot.configuredSpeed = 0;
  slot.memoryType = 0x02;  // Unknown
  slot.strings = {"DIMM_A2", "NODE 1", "NO DIMM", "NO DIMM", "NO DIMM"};
  return slot;
}

// What a default Record serves when serial numbers are not asked for. The match is on whole lines,
// so labels must keep this alphabetical order.
const std::string kFilledInfo =
    R"(node_memory_device_info{bank_locator="NODE 1",configured_speed="3200",form_factor="DIMM",handle="0x1100",locator="DIMM_A1",manufacturer="Samsung",part_number="M393A2K43DB3-CWE",type="DDR4"} 1)";
// 17179869184 is 16 * 2^30, a 16 GiB module in bytes.
const std::string kFilledSize =
    R"(node_memory_device_size_bytes{bank_locator="NODE 1",handle="0x1100",locator="DIMM_A1"} 17179869184)";
const std::string kEmptyInfo =
    R"(node_memory_device_info{bank_locator="NODE 1",configured_speed="",form_factor="DIMM",handle="0x1101",locator="DIMM_A2",manufacturer="NO DIMM",part_number="NO DIMM",type="Unknown"} 1)";
const std::string kEmptySize =
    R"(node_memory_device_size_bytes{bank_locator="NODE 1",handle="0x1101",locator="DIMM_A2"} 0)";

void WriteTwoSlots(const testing::FixtureTree& tree) {
  WriteEntry(tree, "17-0", Record{}.Bytes());
  WriteEntry(tree, "17-1", EmptySlot().Bytes());
  // Other structures and files of the directory are not read.
  WriteEntry(tree, "16-0", "\x10\x17");
  // Begins with "17" but is another type: matching on the prefix without the hyphen would pick it
  // up.
  WriteEntry(tree, "170-0", "\xAA");
}

TEST(MemoryDeviceCollectorTest, ServesEachSlotFilledOrEmpty) {
  testing::FixtureTree tree;
  WriteTwoSlots(tree);
  testing::CollectingSink sink;
  MemoryDeviceCollector(tree.Root()).Collect(sink);
  // The order is part of the check: slot by slot, with info before size within each.
  EXPECT_THAT(sink.Lines(), ElementsAre(kFilledInfo, kFilledSize, kEmptyInfo, kEmptySize));
  EXPECT_THAT(sink.dropped, IsEmpty());
}

TEST(MemoryDeviceCollectorTest, SerialNumbersOnlyWhenAskedFor) {
  testing::FixtureTree tree;
  WriteEntry(tree, "17-0", Record{}.Bytes());
  testing::CollectingSink without;
  MemoryDeviceCollector(tree.Root(), false).Collect(without);
  EXPECT_THAT(without.Lines()[0], ::testing::Not(HasSubstr("36A1B2C3")));
  testing::CollectingSink with;
  MemoryDeviceCollector(tree.Root(), true).Collect(with);
  // The commas on both sides pin the label between two others, neither first nor last.
  EXPECT_THAT(with.Lines()[0], HasSubstr(R"(,serial_number="36A1B2C3",)"));
}

TEST(MemoryDeviceCollectorTest, AWholeReadingIsKeptFromStartUp) {
  testing::FixtureTree tree;
  WriteTwoSlots(tree);
  // Must stand after the files are written and before they are spoiled, since this is the reading
  // the scrapes below serve.
  MemoryDeviceCollector collector(tree.Root());
  // The records are read once: what changes afterwards is not seen.
  tree.Remove(std::string(kEntries) + "17-1/raw");
  const std::string raw = tree.Path(std::string(kEntries) + "17-0/raw");
  ScopedFileFault fault(raw, EIO);
  for (int scrape = 0; scrape < 2; ++scrape) {
    testing::CollectingSink sink;
    collector.Collect(sink);
    EXPECT_THAT(sink.Lines(), ElementsAre(kFilledInfo, kFilledSize, kEmptyInfo, kEmptySize));
  }
  // Equal lines alone would not prove that 17-0 was left untouched; the count of attempts does.
  EXPECT_EQ(fault.Attempts(), 0);
}

// A record that cannot be read or parsed is left out alone and reported,
// with the file and errno; while one is, each scrape reads them all again.
TEST(MemoryDeviceCollectorTest, AFailingRecordIsLeftOutAloneAndReadAgain) {
  // An errnum of 0 sets no fault, so those cases fail on their bytes alone. Cutting at 0x30 (48
  // bytes) ends the record inside its own declared length; cutting at 0x60 (96 bytes) leaves that
  // part whole and breaks the strings after it.
  const struct {
    std::string name;
    std::string raw;  // of 17-1
    int errnum;       // a fault on its raw file
    int reportedErrno;
    std::string message;
  } cases[] = {
      {"refused without the capability", EmptySlot().Bytes(), EACCES, EACCES, ""},
      {"read i/o error", EmptySlot().Bytes(), EIO, EIO, ""},
      {"truncated record", Record{}.Bytes().substr(0, 0x30), 0, 0, "runs past the end"},
      {"strings cut off", Record{}.Bytes().substr(0, 0x60), 0, 0, "string set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    WriteEntry(tree, "17-0", Record{}.Bytes());
    WriteEntry(tree, "17-1", c.raw);
    const std::string raw = tree.Path(std::string(kEntries) + "17-1/raw");
    std::optional<ScopedFileFault> fault;
    if (c.errnum != 0) fault.emplace(raw, c.errnum);
    MemoryDeviceCollector collector(tree.Root());

    testing::CollectingSink sink;
    collector.Collect(sink);
    EXPECT_THAT(sink.Lines(), ElementsAre(kFilledInfo, kFilledSize));
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(raw));
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(c.message));
    EXPECT_EQ(sink.dropped[0].Errno(), c.reportedErrno);

    // The fault has to go before the mended file can be read. The collector stays the same object,
    // so a full answer below shows that it read again instead of keeping its partial result.
    fault.reset();
    WriteEntry(tree, "17-1", EmptySlot().Bytes());
    testing::CollectingSink mended;
    collector.Collect(mended);
    EXPECT_THAT(mended.Lines(), ElementsAre(kFilledInfo, kFilledSize, kEmptyInfo, kEmptySize));
    EXPECT_THAT(mended.dropped, IsEmpty());
  }
}

TEST(MemoryDeviceCollectorTest, NoTablesNoSamples) {
  testing::FixtureTree tree;
  tree.MakeDir("firmware");
  testing::CollectingSink sink;
  MemoryDeviceCollector(tree.Root()).Collect(sink);
  EXPECT_THAT(sink.Lines(), IsEmpty());
  EXPECT_THAT(sink.dropped, IsEmpty());
  // Here even the root is absent, whereas above only the tables below firmware are.
  EXPECT_THAT(testing::CollectLinesOf<MemoryDeviceCollector>(tree.Path("missing")), IsEmpty());
}

TEST(MemoryDeviceCollectorTest, ScrapedPagePassesPromtool) {
  testing::FixtureTree tree;
  WriteTwoSlots(tree);
  metrics::Registry registry;
  // Serial numbers are switched on so that the optional label goes through promtool too.
  registry.Register(std::make_shared<MemoryDeviceCollector>(tree.Root(), true));
  const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  EXPECT_EQ(check.exitStatus, 0) << check.output << answer.body;
}

}  // namespace
}  // namespace quillmon::collectors
