/*
 * Builds small fake sysfs trees under class/watchdog, runs the collector over them and compares
 * the samples it hands to a sink. The sets of files differ from test to test: a full set, a set
 * with gaps, integers in several notations, spoiled or unreadable files, and text with broken
 * UTF-8. Some tests compare whole rendered lines in order, others look up one sample by name and
 * labels. Each test, and each table case, gets a tree of its own, so no files carry over.
 */
#include "collectors/watchdog_collector.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>
#include <optional>

#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"

namespace quillmon::collectors {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Makes one directory per watchdog and one file per map entry. The content is written exactly as
// given, so a trailing newline has to be part of the string. Calls with different names add
// watchdogs to the same tree.
void writeWatchdog(const testing::FixtureTree& tree, const std::string& name,
                   const std::map<std::string, std::string>& files) {
  for (const auto& [file, content] : files) {
    tree.WriteFile("class/watchdog/" + name + "/" + file, content);
  }
}

// An iTCO-style hardware watchdog: it offers timeleft but no pre-timeout.
const std::map<std::string, std::string> kItco = {
    {"bootstatus", "0\n"},      {"options", "0x8180\n"}, {"fw_version", "0\n"},
    {"identity", "iTCO_wdt\n"}, {"nowayout", "0\n"},     {"state", "inactive\n"},
    {"status", "0x0\n"},        {"timeleft", "28\n"},    {"timeout", "30\n"},
};

// A pointer to one instance of the helper template, with the collector's type and its std::string
// constructor argument fixed, so a test passes just the root and gets the rendered lines back.
constexpr auto Collect = &testing::CollectLinesOf<WatchdogCollector, std::string>;

TEST(WatchdogCollectorTest, EveryAttributeThatExistsInItsOrder) {
  testing::FixtureTree tree;
  // The map iterates by key, so access_cs0 is written first, yet its sample is expected last among
  // the numbers. The order below is therefore the collector's own and not that of the files'
  // creation.
  writeWatchdog(tree, "watchdog0",
                {{"bootstatus", "32\n"},
                 {"options", "0x8380\n"},
                 {"fw_version", "2\n"},
                 {"identity", "Software Watchdog\n"},
                 {"nowayout", "1\n"},
                 {"state", "active\n"},
                 {"status", "0x8000\n"},
                 {"timeleft", "41\n"},
                 {"timeout", "60\n"},
                 {"pretimeout", "10\n"},
                 {"pretimeout_governor", "panic\n"},
                 {"access_cs0", "1\n"}});
  // Integer files become one sample each, while the five text files become labels of a single info
  // sample whose value is 1. Text loses its trailing newline but is not converted: options stays
  // "0x8380" instead of turning into a number.
  EXPECT_THAT(
      Collect(tree.Root()),
      ElementsAre(
          R"(node_watchdog_bootstatus{name="watchdog0"} 32)",
          R"(node_watchdog_fw_version{name="watchdog0"} 2)",
          R"(node_watchdog_nowayout{name="watchdog0"} 1)",
          R"(node_watchdog_timeleft_seconds{name="watchdog0"} 41)",
          R"(node_watchdog_timeout_seconds{name="watchdog0"} 60)",
          R"(node_watchdog_pretimeout_seconds{name="watchdog0"} 10)",
          R"(node_watchdog_access_cs0{name="watchdog0"} 1)",
          R"(node_watchdog_info{identity="Software Watchdog",name="watchdog0",options="0x8380",pretimeout_governor="panic",state="active",status="0x8000"} 1)"));
}

TEST(WatchdogCollectorTest, MissingAttributesLeaveTheirSampleOrLabelOut) {
  testing::FixtureTree tree;
  writeWatchdog(tree, "watchdog0", kItco);
  // A copy, because kItco is shared by several tests and constant. Without timeleft the second
  // watchdog has one sample fewer; without identity its info sample stays, with that label empty.
  auto anonymous = kItco;
  anonymous.erase("identity");
  anonymous.erase("timeleft");
  writeWatchdog(tree, "watchdog1", anonymous);

  // Six lines for watchdog0 and five for watchdog1, with all of the first device before the
  // second. Neither has a pretimeout or access_cs0 file, so those samples are missing for both,
  // and pretimeout_governor is empty.
  EXPECT_THAT(
      Collect(tree.Root()),
      ElementsAre(
          R"(node_watchdog_bootstatus{name="watchdog0"} 0)",
          R"(node_watchdog_fw_version{name="watchdog0"} 0)",
          R"(node_watchdog_nowayout{name="watchdog0"} 0)",
          R"(node_watchdog_timeleft_seconds{name="watchdog0"} 28)",
          R"(node_watchdog_timeout_seconds{name="watchdog0"} 30)",
          R"(node_watchdog_info{identity="iTCO_wdt",name="watchdog0",options="0x8180",pretimeout_governor="",state="inactive",status="0x0"} 1)",
          R"(node_watchdog_bootstatus{name="watchdog1"} 0)",
          R"(node_watchdog_fw_version{name="watchdog1"} 0)",
          R"(node_watchdog_nowayout{name="watchdog1"} 0)",
          R"(node_watchdog_timeout_seconds{name="watchdog1"} 30)",
          R"(node_watchdog_info{identity="",name="watchdog1",options="0x8180",pretimeout_governor="",state="inactive",status="0x0"} 1)"));
}

TEST(WatchdogCollectorTest, IntegersTakeTheirBaseFromThePrefix) {
  // The first five spell the same number: 0x1e is 1*16+14, 036 and 0o36 are 3*8+6, and 0b11110 is
  // 16+8+4+2, each 30. A plain leading zero thus means octal, not decimal 36. Underscores between
  // digits are skipped, a sign is accepted, and the final newline is optional.
  const struct {
    std::string content;
    double value;
  } cases[] = {
      {"30\n", 30},    {"0x1e", 30}, {"036", 30},     {"0o36", 30},
      {"0b11110", 30}, {"-1", -1},   {"1_000", 1000}, {"+7", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    testing::FixtureTree tree;
    // A lone timeout file is enough for its sample; the other attributes may all be absent.
    writeWatchdog(tree, "watchdog0", {{"timeout", c.content}});
    testing::CollectingSink sink;
    WatchdogCollector(tree.Root()).Collect(sink);
    EXPECT_EQ(sink.Value("node_watchdog_timeout_seconds", {{"name", "watchdog0"}}), c.value);
  }
}

// One unreadable attribute or malformed integer leaves out its watchdog
// alone: the other is served as it would be on its own, and the failure
// names the file and keeps its errno.
TEST(WatchdogCollectorTest, AFailingWatchdogIsLeftOutAlone) {
  struct Case {
    std::string name;
    // Runs after both watchdogs are written, so it overwrites a good file with a bad one. Cases
    // that use a fault leave the files alone.
    std::function<void(const testing::FixtureTree&)> spoil;
    std::optional<std::pair<std::string, int>> fault;  // relative path, errno at open
    std::string failed;                                // the file the failure names
    // 0 when the file was read but its content did not parse, since no system call failed then.
    int failedErrno;
  };
  const Case cases[] = {
      {"a timeout that is not an integer",
       [](const auto& tree) { tree.WriteFile("class/watchdog/watchdog1/timeout", "thirty\n"); },
       std::nullopt, "class/watchdog/watchdog1/timeout", 0},
      {"an empty bootstatus",
       [](const auto& tree) { tree.WriteFile("class/watchdog/watchdog0/bootstatus", "\n"); },
       std::nullopt, "class/watchdog/watchdog0/bootstatus", 0},
      {"an integer out of range",
       [](const auto& tree) {
         // This is 2^63, one more than the largest signed 64-bit integer.
         tree.WriteFile("class/watchdog/watchdog1/nowayout", "9223372036854775808");
       },
       std::nullopt, "class/watchdog/watchdog1/nowayout", 0},
      {"a refused attribute", [](const auto&) {},
       std::pair{"class/watchdog/watchdog1/identity", EACCES}, "class/watchdog/watchdog1/identity",
       EACCES},
      {"an attribute that fails to open", [](const auto&) {},
       std::pair{"class/watchdog/watchdog0/status", EIO}, "class/watchdog/watchdog0/status", EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file that fails tells which watchdog is lost, and so which one must survive.
    const bool firstFails = c.failed.find("watchdog0") != std::string::npos;
    testing::FixtureTree alone;
    writeWatchdog(alone, firstFails ? "watchdog1" : "watchdog0", kItco);
    // The survivor's lines when it is the only device, used as the expected result. Five integers
    // and the info sample make six; the check keeps an empty baseline from matching an empty
    // result.
    const auto served = Collect(alone.Root());
    ASSERT_EQ(served.size(), 6u);

    testing::FixtureTree tree;
    writeWatchdog(tree, "watchdog0", kItco);
    writeWatchdog(tree, "watchdog1", kItco);
    c.spoil(tree);
    // Declared outside the if so that the fault stays in force until the end of the loop body,
    // past the Collect call. Cases without one leave it empty.
    std::optional<ScopedFileFault> fault;
    if (c.fault) {
      fault.emplace(tree.Path(c.fault->first), c.fault->second, ScopedFileFault::Stage::Open);
    }
    testing::CollectingSink sink;
    WatchdogCollector(tree.Root()).Collect(sink);
    // Nothing of the failing watchdog may appear, not even attributes that read well, so its
    // samples cannot go out before all of it has been read.
    EXPECT_EQ(sink.Lines(), served);
    ASSERT_EQ(sink.dropped.size(), 1u);
    EXPECT_THAT(sink.dropped[0].Message(), HasSubstr(tree.Path(c.failed)));
    EXPECT_EQ(sink.dropped[0].Errno(), c.failedErrno);
  }
}

TEST(WatchdogCollectorTest, InvalidUtf8InTextAttributesBecomesReplacementCharacters) {
  testing::FixtureTree tree;
  // Three kinds of damage: a run of two bytes that never occur in UTF-8, a three-byte sequence cut
  // after its second byte, and a lone continuation byte. Each run gives one U+FFFD (EF BF BD), so
  // the two \xff bytes yield one replacement and not two.
  writeWatchdog(tree, "watchdog0", {{"identity", "wdt\xff\xff-\xe2\x82\n"}, {"state", "on\x80"}});
  testing::CollectingSink sink;
  WatchdogCollector(tree.Root()).Collect(sink);
  // With no integer files in the tree, the info sample is the only one.
  ASSERT_EQ(sink.samples.size(), 1u);
  ASSERT_TRUE(sink.samples[0].Ok()) << sink.samples[0].Err()->Message();
  EXPECT_EQ(sink.Value("node_watchdog_info", {{"name", "watchdog0"},
                                              {"options", ""},
                                              {"identity", "wdt\xEF\xBF\xBD-\xEF\xBF\xBD"},
                                              {"state", "on\xEF\xBF\xBD"},
                                              {"status", ""},
                                              {"pretimeout_governor", ""}}),
            1);
}

}  // namespace
}  // namespace quillmon::collectors
