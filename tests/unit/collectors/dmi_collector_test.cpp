/*
 * Covers DMICollector, which turns the files of class/dmi/id into the labels of a single
 * node_dmi_info sample with value 1. The collector reads at construction and keeps what it found;
 * if it found nothing, it reads again at each scrape. Tree contents and faults therefore have to
 * be in place before the constructor runs, unless a test is about that later reading.
 * writeRackServerDmi and rackServerLabels are a matching pair of input and expected labels, and
 * without() takes away the labels a test expects to lose.
 */
#include "collectors/dmi_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <list>
#include <optional>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using metrics::LabelPair;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kDmiDir = "class/dmi/id/";

// A rack server's DMI directory, with the entries the kernel puts beside the
// attributes.
void writeRackServerDmi(const testing::FixtureTree& tree) {
  // Three attributes, board_asset_tag, chassis_version and product_version, hold just a newline.
  // They must yield labels with an empty value, not vanish.
  const std::pair<const char*, const char*> files[] = {
      {"bios_date", "03/14/2024\n"},
      {"bios_release", "1.12\n"},
      {"bios_vendor", "Dell Inc.\n"},
      {"bios_version", "1.12.1\n"},
      {"board_asset_tag", "\n"},
      {"board_name", "0H3K7P\n"},
      {"board_serial", ".7XK2QF3.CNFCP0041600XY.\n"},
      {"board_vendor", "Dell Inc.\n"},
      {"board_version", "A03\n"},
      {"chassis_asset_tag", "RACK-B12-U07\n"},
      {"chassis_serial", "7XK2QF3\n"},
      {"chassis_type", "23\n"},
      {"chassis_vendor", "Dell Inc.\n"},
      {"chassis_version", "\n"},
      {"modalias", "dmi:bvnDellInc.:bvr1.12.1:bd03/14/2024:br1.12:svnDellInc.:\n"},
      {"product_family", "PowerEdge\n"},
      {"product_name", "PowerEdge R650\n"},
      {"product_serial", "7XK2QF3\n"},
      {"product_sku", "SKU=0A66;ModelName=PowerEdge R650\n"},
      {"product_uuid", "4c4c4544-0058-4b10-8032-b7c04f514633\n"},
      {"product_version", "\n"},
      {"sys_vendor", "Dell Inc.\n"},
      {"uevent", "MODALIAS=dmi:bvnDellInc.:bvr1.12.1\n"},
  };
  for (const auto& [name, content] : files) tree.WriteFile(std::string(kDmiDir) + name, content);
  tree.WriteFile(std::string(kDmiDir) + "power/control", "auto\n");
  tree.MakeDir("class/dmi/subsystem-target");
  tree.Symlink("../../subsystem-target", std::string(kDmiDir) + "subsystem");
}

// What the tree above must yield: twenty labels with the final newline removed. The tests compare
// whole vectors, so the order counts as well as the content.
std::vector<LabelPair> rackServerLabels() {
  return {
      {"bios_date", "03/14/2024"},
      {"bios_release", "1.12"},
      {"bios_vendor", "Dell Inc."},
      {"bios_version", "1.12.1"},
      {"board_asset_tag", ""},
      {"board_name", "0H3K7P"},
      {"board_serial", ".7XK2QF3.CNFCP0041600XY."},
      {"board_vendor", "Dell Inc."},
      {"board_version", "A03"},
      {"chassis_asset_tag", "RACK-B12-U07"},
      {"chassis_serial", "7XK2QF3"},
      {"chassis_vendor", "Dell Inc."},
      {"chassis_version", ""},
      {"product_family", "PowerEdge"},
      {"product_name", "PowerEdge R650"},
      {"product_serial", "7XK2QF3"},
      {"product_sku", "SKU=0A66;ModelName=PowerEdge R650"},
      {"product_uuid", "4c4c4544-0058-4b10-8032-b7c04f514633"},
      {"product_version", ""},
      {"system_vendor", "Dell Inc."},
  };
}

// Works on its own copy of the list and keeps the order of what remains. A name that is not in the
// list is ignored without a failure.
std::vector<LabelPair> without(std::vector<LabelPair> labels,
                               const std::vector<std::string>& names) {
  std::erase_if(labels, [&](const LabelPair& label) {
    return std::find(names.begin(), names.end(), label.name) != names.end();
  });
  return labels;
}

// The one sample's labels, or nullopt when there is no sample.
std::optional<std::vector<LabelPair>> infoLabels(DMICollector& collector) {
  testing::CollectingSink sink;
  collector.Collect(sink);
  // Having no sample is kept apart from having a sample without labels. Errors go to sink.dropped,
  // which this helper does not look at, so the test of read failures uses a sink of its own.
  if (sink.samples.empty()) return std::nullopt;
  // EXPECT and not ASSERT, because the fatal gtest macros work only in functions that return void.
  EXPECT_EQ(sink.samples.size(), 1u);
  const auto& sample = sink.samples.front();
  EXPECT_TRUE(sample.Ok()) << sample.Err()->Message();
  EXPECT_EQ(sample.Desc()->Name(), "node_dmi_info");
  EXPECT_EQ(sample.Value(), 1);
  return sample.Labels();
}

TEST(DMICollectorTest, ReadsTheTwentyIdentityStrings) {
  testing::FixtureTree tree;
  writeRackServerDmi(tree);
  DMICollector collector(tree.Root());
  // Empty attributes are present with an empty value; sys_vendor becomes
  // system_vendor; chassis_type, modalias and uevent give no label.
  EXPECT_EQ(infoLabels(collector), rackServerLabels());
}

TEST(DMICollectorTest, PermissionDeniedAttributesAreLeftOut) {
  const std::vector<std::string> rootOnly = {"board_serial", "chassis_serial", "product_serial",
                                             "product_uuid"};
  // Both errnos count as a refusal and must lead to the same result.
  for (const int errnum : {EACCES, EPERM}) {
    SCOPED_TRACE(errnum);
    testing::FixtureTree tree;
    writeRackServerDmi(tree);
    // A list builds its elements in place and does not move them when it grows, so the faults need
    // not be movable and stay at one address.
    std::list<ScopedFileFault> faults;
    for (const auto& name : rootOnly) {
      // The refusal is set to happen when the file is opened, where the kernel checks permissions.
      faults.emplace_back(tree.Path(kDmiDir + name), errnum, ScopedFileFault::Stage::Open);
    }
    DMICollector collector(tree.Root());
    EXPECT_EQ(infoLabels(collector), without(rackServerLabels(), rootOnly));
    // One attempt per file, counted after the scrape in infoLabels: the constructor tried it, and
    // the scrape did not try again because the other sixteen strings had been read.
    for (const auto& fault : faults) EXPECT_EQ(fault.Attempts(), 1);
  }
}

TEST(DMICollectorTest, InvalidUtf8RunsBecomeOneReplacementCharacterEach) {
  testing::FixtureTree tree;
  writeRackServerDmi(tree);
  // The three bytes ff fe fd form one invalid run, and c3 is a lead byte with nothing to follow
  // it, so two replacement characters are expected. The literal is split because the b of byte is
  // a hex digit and would be taken into the escape before it.
  tree.WriteFile(std::string(kDmiDir) + "board_vendor",
                 "Giga\xff\xfe\xfd"
                 "byte\xc3\n");
  DMICollector collector(tree.Root());
  const auto labels = infoLabels(collector);
  // Stops the test here, since the next check dereferences the optional.
  ASSERT_TRUE(labels.has_value());
  EXPECT_THAT(*labels, ::testing::Contains(LabelPair{"board_vendor",
                                                     "Giga\xEF\xBF\xBD"
                                                     "byte\xEF\xBF\xBD"}));
}

// Any read failure other than a refusal leaves the collector without values,
// and each scrape reports it with the file and its errno.
TEST(DMICollectorTest, OtherReadFailuresGiveNoSampleAndAreReported) {
  const struct {
    std::string file;
    int errnum;
  } cases[] = {
      {"bios_date", EIO},
      {"chassis_type", EIO},  // read although it gives no label
      {"product_uuid", ENODATA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    testing::FixtureTree tree;
    writeRackServerDmi(tree);
    // Armed before the collector exists, so the reading at construction already meets the error.
    ScopedFileFault fault(tree.Path(kDmiDir + c.file), c.errnum);
    DMICollector collector(tree.Root());
    testing::CollectingSink sink;
    collector.Collect(sink);
    // One such error discards the strings read from the other files as well, whereas a refused
    // file costs just its own label.
    EXPECT_THAT(sink.samples, ::testing::IsEmpty());
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_TRUE(sink.dropped[0].Is(c.errnum));
    EXPECT_THAT(sink.dropped[0].Message(), ::testing::HasSubstr(tree.Path(kDmiDir + c.file)));
  }
}

TEST(DMICollectorTest, StringsReadAtConstructionAreKept) {
  testing::FixtureTree tree;
  writeRackServerDmi(tree);
  DMICollector collector(tree.Root());
  // Neither the new version nor the removal of the whole class may show, since the first reading
  // succeeded.
  tree.WriteFile(std::string(kDmiDir) + "bios_version", "2.0.0\n");
  tree.Remove("class/dmi");
  EXPECT_EQ(infoLabels(collector), rackServerLabels());
}

// While the reading at construction found nothing, each scrape reads afresh
// and keeps nothing.
TEST(DMICollectorTest, EachScrapeRereadsWhileNothingWasRead) {
  // Two ways to start with nothing read. In the second, chassis_type can be read but gives no
  // label, so it must not count as a successful reading.
  const std::function<void(const testing::FixtureTree&)> emptyStarts[] = {
      [](const auto&) {},  // no dmi class
      [](const auto& tree) {
        tree.WriteFile("class/dmi/id/chassis_type", "23\n");
      },  // none of the twenty
  };
  for (const auto& start : emptyStarts) {
    testing::FixtureTree tree;
    tree.MakeDir("class");
    start(tree);
    DMICollector collector(tree.Root());
    EXPECT_EQ(infoLabels(collector), std::nullopt);

    // The same collector object goes on, so the labels below come from a reading made during the
    // scrape.
    writeRackServerDmi(tree);
    EXPECT_EQ(infoLabels(collector), rackServerLabels());

    // Had the previous scrape's strings been kept, product_uuid would still be there. An absent
    // file simply leaves out its label.
    tree.Remove("class/dmi/id/product_uuid");
    EXPECT_EQ(infoLabels(collector), without(rackServerLabels(), {"product_uuid"}));

    tree.Remove("class/dmi");
    EXPECT_EQ(infoLabels(collector), std::nullopt);
  }
}

TEST(DMICollectorTest, NoSysRootGivesNoSampleUntilItAppears) {
  testing::FixtureTree tree;
  // The root is a folder that does not exist yet. The constructor must accept that, and a later
  // scrape must find the file created below it.
  const std::string root = tree.Path("sys");
  DMICollector collector(root);
  EXPECT_EQ(infoLabels(collector), std::nullopt);
  tree.WriteFile("sys/class/dmi/id/sys_vendor", "QEMU\n");
  EXPECT_EQ(infoLabels(collector), (std::vector<LabelPair>{{"system_vendor", "QEMU"}}));
}

}  // namespace
}  // namespace quillmon::collectors
