/*
 * Exercises DrmCollector on fixture trees under class/drm, where a card is recognised as an AMD
 * one by the DRIVER line in its device/uevent file. A reported card gives eight samples: one info
 * sample with text labels and seven numbers. writeCard makes a card with nothing but its uevent,
 * writeAttribute adds single files to it, and writeFullAmdCard fills in the whole set. The tests
 * check which cards are taken, how text and integers are read, and that trouble with one card
 * leaves the others reported.
 */
#include "collectors/drm_collector.h"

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

// Has the DRIVER=amdgpu line that makes the collector take a card. The cases that expect a card to
// be skipped use another driver there.
constexpr const char* kAmdUevent =
    "DRIVER=amdgpu\nPCI_CLASS=30000\nPCI_ID=1002:73BF\nPCI_SLOT_NAME=0000:03:00.0\n";

// A card whose device directory holds only its uevent.
void writeCard(const testing::FixtureTree& tree, const std::string& card,
               const std::string& uevent) {
  tree.WriteFile("class/drm/" + card + "/device/uevent", uevent);
}

// Content is passed on as it stands, without a newline being added, so callers can test values
// with and without one.
void writeAttribute(const testing::FixtureTree& tree, const std::string& card,
                    const std::string& file, const std::string& content) {
  tree.WriteFile("class/drm/" + card + "/device/" + file, content);
}

// The seven numbers all differ, so a value that ends up in the wrong series makes a comparison
// fail.
void writeFullAmdCard(const testing::FixtureTree& tree, const std::string& card) {
  writeCard(tree, card, kAmdUevent);
  writeAttribute(tree, card, "gpu_busy_percent", "37\n");
  writeAttribute(tree, card, "mem_info_gtt_total", "8589934592\n");
  writeAttribute(tree, card, "mem_info_gtt_used", "30851072\n");
  writeAttribute(tree, card, "mem_info_vis_vram_total", "268435456\n");
  writeAttribute(tree, card, "mem_info_vis_vram_used", "14680064\n");
  writeAttribute(tree, card, "mem_info_vram_total", "17163091968\n");
  writeAttribute(tree, card, "mem_info_vram_used", "1041235968\n");
  writeAttribute(tree, card, "mem_info_vram_vendor", "samsung\n");
  writeAttribute(tree, card, "power_dpm_force_performance_level", "auto\n");
  writeAttribute(tree, card, "unique_id", "7c2b1e4a09f3d5e6\n");
}

// A short name for one instantiation of the helper template. Called with a root path, it gives the
// lines collected by a DrmCollector for that root.
constexpr auto Collect = &testing::CollectLinesOf<DrmCollector, std::string>;

TEST(DrmCollectorTest, ReportsOnlyAmdgpuCardsZeroToNine) {
  testing::FixtureTree tree;
  writeFullAmdCard(tree, "card0");
  // A connector entry: its name starts like a card's but goes on after the digit, so it must give
  // no samples of its own.
  tree.WriteFile("class/drm/card0-DP-1/status", "connected\n");
  writeCard(tree, "card1", "DRIVER=i915\nPCI_CLASS=30000\n");
  // A value that must not come out, because the driver of card1 is i915.
  writeAttribute(tree, "card1", "gpu_busy_percent", "99\n");
  // A complete AMD card, so that nothing but its two-digit number can keep it out of the result.
  writeFullAmdCard(tree, "card10");
  tree.WriteFile("class/drm/renderD128/dev", "226:128\n");
  tree.WriteFile("class/drm/version", "drm 1.1.0 20060810\n");
  // Counts attempts to read the file. Zero at the end shows that card10 is passed over by its
  // name, before its uevent is touched.
  ScopedFileFault card10(tree.Path("class/drm/card10/device/uevent"), EIO);

  EXPECT_THAT(
      Collect(tree.Root()),
      ElementsAre(
          R"(node_drm_card_info{card="card0",memory_vendor="samsung",power_performance_level="auto",unique_id="7c2b1e4a09f3d5e6",vendor="amd"} 1)",
          R"(node_drm_gpu_busy_percent{card="card0"} 37)",
          R"(node_drm_memory_gtt_size_bytes{card="card0"} 8589934592)",
          R"(node_drm_memory_gtt_used_bytes{card="card0"} 30851072)",
          R"(node_drm_memory_vram_size_bytes{card="card0"} 17163091968)",
          R"(node_drm_memory_vram_used_bytes{card="card0"} 1041235968)",
          R"(node_drm_memory_vis_vram_size_bytes{card="card0"} 268435456)",
          R"(node_drm_memory_vis_vram_used_bytes{card="card0"} 14680064)"));
  EXPECT_EQ(card10.Attempts(), 0);
}

TEST(DrmCollectorTest, MissingAttributesGiveZeroOrEmpty) {
  testing::FixtureTree tree;
  writeCard(tree, "card0", kAmdUevent);
  // The one number given is hexadecimal, so 16 must appear among the zeros of the absent files.
  writeAttribute(tree, "card0", "mem_info_vram_total", "0x10\n");

  EXPECT_THAT(
      Collect(tree.Root()),
      ElementsAre(
          R"(node_drm_card_info{card="card0",memory_vendor="",power_performance_level="",unique_id="",vendor="amd"} 1)",
          R"(node_drm_gpu_busy_percent{card="card0"} 0)",
          R"(node_drm_memory_gtt_size_bytes{card="card0"} 0)",
          R"(node_drm_memory_gtt_used_bytes{card="card0"} 0)",
          R"(node_drm_memory_vram_size_bytes{card="card0"} 16)",
          R"(node_drm_memory_vram_used_bytes{card="card0"} 0)",
          R"(node_drm_memory_vis_vram_size_bytes{card="card0"} 0)",
          R"(node_drm_memory_vis_vram_used_bytes{card="card0"} 0)"));
}

// A counter that does not parse fails its card, which is left out and
// reported with the file; a missing one reads 0 (MissingAttributes...).
TEST(DrmCollectorTest, IntegersTakeTheirBaseFromThePrefixAndBadOnesFailTheCard) {
  // The prefix picks the base: 020 is octal, 2 times 8, and 0b10000 is binary, so both are 16.
  // Underscores may separate digits. The largest accepted value is 2^64 - 1, and one more
  // overflows and fails the card. An empty file is a failure too, unlike an absent one.
  const struct {
    std::string content;
    std::optional<double> value;  // nullopt: the card is left out
  } cases[] = {
      {"0x10\n", 16},
      {"020", 16},
      {"0b10000", 16},
      {"0o20", 16},
      {"1_048_576", 1048576},
      {"-5", std::nullopt},
      {"12 MiB", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551615", 18446744073709551615.0},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    testing::FixtureTree tree;
    writeCard(tree, "card0", kAmdUevent);
    writeAttribute(tree, "card0", "mem_info_vram_used", c.content);
    // A healthy second card that must be reported in each case, also when card0 fails.
    writeFullAmdCard(tree, "card1");
    testing::CollectingSink sink;
    DrmCollector(tree.Root()).Collect(sink);
    // The lookup gives an optional, so the same comparison covers a parsed value and a card that
    // was left out.
    EXPECT_EQ(sink.Value("node_drm_memory_vram_used_bytes", {{"card", "card0"}}), c.value);
    EXPECT_EQ(sink.Value("node_drm_memory_vram_used_bytes", {{"card", "card1"}}), 1041235968);
    if (c.value) {
      EXPECT_THAT(sink.dropped, IsEmpty());
    } else {
      ASSERT_EQ(sink.dropped.size(), 1u);
      EXPECT_THAT(sink.dropped[0].Message(),
                  HasSubstr(tree.Path("class/drm/card0/device/mem_info_vram_used")));
    }
  }
}

TEST(DrmCollectorTest, AFailingCardIsLeftOutAlone) {
  struct Case {
    std::string name;
    // Changes the three standard cards set up in the loop below, before the fault is armed.
    std::function<void(const testing::FixtureTree&)> spoil;
    std::optional<std::pair<std::string, int>> fault;  // relative path, errno at read
    std::vector<std::string> cards;                    // cards reported
  };
  // The standard cards are card0 and card2 with amdgpu and card1 with nouveau. Without trouble
  // card0 and card2 are reported, so the cards listed in a case show what its damage cost.
  const Case cases[] = {
      {"ENODATA skips the card",
       [](const auto&) {},
       std::pair{"class/drm/card0/device/uevent", ENODATA},
       {"card2"}},
      {"another read error leaves out its card alone",
       [](const auto&) {},
       std::pair{"class/drm/card2/device/uevent", EIO},
       {"card0"}},
      {"a counter read error leaves out its card alone",
       [](const auto& tree) { writeAttribute(tree, "card0", "gpu_busy_percent", "12\n"); },
       std::pair{"class/drm/card0/device/gpu_busy_percent", EIO},
       {"card2"}},
      {"a missing uevent leaves out its card alone",
       [](const auto& tree) { tree.Remove("class/drm/card1/device/uevent"); },
       std::nullopt,
       {"card0", "card2"}},
      {"a card without a device directory leaves out that card",
       [](const auto& tree) { tree.Remove("class/drm/card1/device"); },
       std::nullopt,
       {"card0", "card2"}},
      {"no drm class", [](const auto& tree) { tree.Remove("class/drm"); }, std::nullopt, {}},
      {"a uevent without DRIVER=amdgpu skips the card",
       [](const auto& tree) { writeCard(tree, "card2", "DRIVER=radeon\nPCI_ID=1002:6798\n"); },
       std::nullopt,
       {"card0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    writeCard(tree, "card0", kAmdUevent);
    writeCard(tree, "card1", "DRIVER=nouveau\n");
    writeCard(tree, "card2", kAmdUevent);
    c.spoil(tree);
    std::optional<ScopedFileFault> fault;
    // Comes after spoil, because one case makes spoil create the very file that the fault then
    // applies to.
    if (c.fault) fault.emplace(tree.Path(c.fault->first), c.fault->second);

    testing::CollectingSink sink;
    DrmCollector(tree.Root()).Collect(sink);
    std::vector<std::string> cards;
    for (const auto& sample : sink.Named("node_drm_card_info")) {
      // The card label comes first in the info sample, so index 0 gives the card's name.
      cards.push_back(sample.Labels()[0].value);
    }
    EXPECT_EQ(cards, c.cards);
    // Eight samples for each reported card, so two cards make 16. A card that fails at a counter
    // must therefore not leave behind its info sample or the values read before.
    EXPECT_EQ(sink.samples.size(), 8 * c.cards.size());
  }
}

TEST(DrmCollectorTest, InvalidUtf8InTextAttributesBecomesReplacementCharacters) {
  testing::FixtureTree tree;
  writeCard(tree, "card0", kAmdUevent);
  writeAttribute(tree, "card0", "mem_info_vram_vendor", "hy\xffnix\n");
  // Two invalid bytes in a row become one replacement character. The literal is split because 0,
  // 1, a and b are hex digits and would be read as part of the last escape.
  writeAttribute(tree, "card0", "unique_id",
                 "\xfe\xfe"
                 "01ab");

  testing::CollectingSink sink;
  DrmCollector(tree.Root()).Collect(sink);
  const auto info = sink.Named("node_drm_card_info");
  ASSERT_EQ(info.size(), 1u);
  ASSERT_TRUE(info[0].Ok()) << info[0].Err()->Message();
  // The lookup names all five labels, so it gives 1 only if both cleaned strings match and the
  // absent performance level is an empty label.
  EXPECT_EQ(sink.Value("node_drm_card_info", {{"card", "card0"},
                                              {"memory_vendor", "hy\xEF\xBF\xBDnix"},
                                              {"power_performance_level", ""},
                                              {"unique_id",
                                               "\xEF\xBF\xBD"
                                               "01ab"},
                                              {"vendor", "amd"}}),
            1);
}

}  // namespace
}  // namespace quillmon::collectors
