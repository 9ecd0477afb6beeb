/*
 * Tests the EDAC collector from the bottom up: the scans that take controller and row numbers out
 * of a path, the strict parser for counter files, and the collector that joins them into counters
 * labelled by controller and csrow. WriteController lays out a controller's folder in the fixture
 * tree, and the tests then break single files by content, by removal or by an injected errno. The
 * outcome is read from the sink, with samples on one side and dropped errors on the other. The
 * last tests go through a registry scrape checked by promtool and through concurrent collects on
 * one shared collector.
 */
#include "collectors/edac_collector.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <thread>

#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"
#include "support/fixture_tree.h"
#include "support/promtool.h"

namespace quillmon::collectors {
namespace {

// The path scans give what the regular expressions they replace gave
// (".*devices/system/edac/mc/mc([0-9]*)" and
// ".*devices/system/edac/mc/mc[0-9]*/csrow([0-9]*)", unanchored): those are
// the oracle here, over roots that repeat the layout's words.
TEST(EdacPathTest, NumbersMatchTheFormerExpressions) {
  // The leading .* is greedy, so the last place that fits wins: a path with mc1 and later mc2
  // gives 2. Latin1 makes RE2 treat each byte as a character.
  const RE2 controller(".*devices/system/edac/mc/mc([0-9]*)", RE2::Latin1);
  // The last layout in the path need not be the one that matches. With mc5/csrow7 followed by a
  // second layout ending in mcX, the controller is empty, but the row is 7, because just the
  // earlier part has a csrow.
  const RE2 csrow(".*devices/system/edac/mc/mc[0-9]*/csrow([0-9]*)", RE2::Latin1);
  const std::string paths[] = {
      "/sys/devices/system/edac/mc/mc0",
      "/sys/devices/system/edac/mc/mc12/csrow3",
      "/sys/devices/system/edac/mc/mc007/csrow010",
      "/host/devices/system/edac/mc/mc1/sys/devices/system/edac/mc/mc2",
      "/host/devices/system/edac/mc/mc1/csrow9/sys/devices/system/edac/mc/mc2/csrow4",
      "/r/devices/system/edac/mc/mc5/csrow7/x/devices/system/edac/mc/mcX",
      "/sys/devices/system/edac/mc/mc",
      "/sys/devices/system/edac/mc/mc/csrow",
      "/sys/devices/system/edac/mc/mc3/csrowx",
      "/other/tree",
      "",
      "devices/system/edac/mc/mc9/csrow1devices/system/edac/mc/mc8",
  };
  for (const std::string& path : paths) {
    // Stays empty when the expression does not match, so the scan must return an empty string for
    // a path such as /other/tree.
    std::string expected;
    RE2::PartialMatch(path, controller, &expected);
    EXPECT_EQ(EdacControllerNumber(path), expected) << path;
    // Without this, a path that has a controller but no row would keep the controller's number as
    // the expected row.
    expected.clear();
    RE2::PartialMatch(path, csrow, &expected);
    EXPECT_EQ(EdacCsrowNumber(path), expected) << path;
  }
}

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Ends with a slash, so a controller's name can be appended directly.
constexpr std::string_view kMc = "devices/system/edac/mc/";

// Writes a controller's four counters and its rows' two counters each.
void WriteController(const testing::FixtureTree& tree, const std::string& name,
                     std::vector<std::string_view> counters = {"3\n", "1\n", "0\n", "0\n"},
                     int rows = 0) {
  // The vector must hold four entries, in the order ce, ce_noinfo, ue, ue_noinfo, because they are
  // indexed without a check. Rows get the fixed values 5 and 6, which differ from the default
  // controller counters, so a mix-up of the two would show.
  const std::string dir = std::string(kMc) + name + "/";
  tree.WriteFile(dir + "ce_count", counters[0]);
  tree.WriteFile(dir + "ce_noinfo_count", counters[1]);
  tree.WriteFile(dir + "ue_count", counters[2]);
  tree.WriteFile(dir + "ue_noinfo_count", counters[3]);
  for (int row = 0; row < rows; ++row) {
    tree.WriteFile(dir + "csrow" + std::to_string(row) + "/ce_count", "5\n");
    tree.WriteFile(dir + "csrow" + std::to_string(row) + "/ue_count", "6\n");
  }
}

// Names one instantiation of the helper template; given a root path, it returns the lines an
// EdacCollector emits for it.
constexpr auto Collected = &testing::CollectLinesOf<EdacCollector, std::string>;

TEST(EdacReadUintTest, ParsesAfterRemovingOneFinalNewline) {
  // Plain decimal digits with at most one newline at the end are accepted. For 3 followed by two
  // newlines, one is removed and the other makes the parse fail. Signs, spaces, a carriage return,
  // prefixes and underscores are refused, unlike in the DRM counters, where 0x10 and 1_048_576 are
  // valid. The largest value is 2^64 - 1.
  const struct {
    std::string content;
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"17\n", 17},
      {"17", 17},  // written without a newline: every digit counts
      {"7", 7},
      {"0\n", 0},
      {"18446744073709551615\n", UINT64_MAX},
      {"18446744073709551616\n", std::nullopt},
      {"", std::nullopt},
      {"\n", std::nullopt},
      {"3\n\n", std::nullopt},
      {" 3\n", std::nullopt},
      {"3 \n", std::nullopt},
      {"3\r\n", std::nullopt},
      {"+3\n", std::nullopt},
      {"-1\n", std::nullopt},
      {"0x10\n", std::nullopt},
      {"1_000\n", std::nullopt},
  };
  testing::FixtureTree tree;
  for (const auto& c : cases) {
    // The same file is overwritten for each case, so no content carries over from the one before.
    tree.WriteFile("count", c.content);
    const auto read = ReadEdacCounter(tree.Path("count"));
    if (c.value) {
      ASSERT_TRUE(read.has_value()) << c.content << ": " << read.error().Message();
      EXPECT_EQ(*read, *c.value) << c.content;
    } else {
      ASSERT_FALSE(read.has_value()) << c.content;
      // Overflow and bad syntax are reported under the same kind of error.
      EXPECT_EQ(read.error().Kind(), ErrorKind::NumberFormat) << c.content;
    }
  }
}

TEST(EdacReadUintTest, ErrorsNameTheFile) {
  testing::FixtureTree tree;
  tree.WriteFile("empty", "");
  // The whole text is compared, so the path and the quoted input are both fixed parts of the
  // message.
  EXPECT_EQ(ReadEdacCounter(tree.Path("empty")).error().Message(),
            "failed to parse uint from " + tree.Path("empty") +
                R"(: strconv.ParseUint: parsing "": invalid syntax)");

  const auto missing = ReadEdacCounter(tree.Path("missing"));
  ASSERT_FALSE(missing.has_value());
  // An absent file keeps its ENOENT and is not turned into a number format error, so a caller can
  // tell a counter that is not offered from one that is broken.
  EXPECT_TRUE(missing.error().Is(ENOENT));
  EXPECT_EQ(missing.error().Message(),
            "open " + tree.Path("missing") + ": no such file or directory");
}

TEST(EdacCollectorTest, ControllerWithTwoRowsGivesEightCounters) {
  testing::FixtureTree tree;
  const std::string mc0 = std::string(kMc) + "mc0/";
  WriteController(tree, "mc0", {"3\n", "1\n", "0\n", "0\n"});
  // The rows are written by hand here, because WriteController would give both the same 5 and 6.
  tree.WriteFile(mc0 + "csrow0/ce_count", "2\n");
  tree.WriteFile(mc0 + "csrow0/ue_count", "0\n");
  tree.WriteFile(mc0 + "csrow1/ce_count", "0\n");
  tree.WriteFile(mc0 + "csrow1/ue_count", "0\n");

  testing::CollectingSink sink;
  std::make_shared<EdacCollector>(tree.Root())->Collect(sink);
  // The order is fixed: the controller's own four counters first, then two for each row. The
  // noinfo counts belong to no known row and appear in the csrow series with the label unknown.
  EXPECT_THAT(
      sink.Lines(),
      ElementsAre(R"(node_edac_correctable_errors_total{controller="0"} 3)",
                  R"(node_edac_csrow_correctable_errors_total{controller="0",csrow="unknown"} 1)",
                  R"(node_edac_uncorrectable_errors_total{controller="0"} 0)",
                  R"(node_edac_csrow_uncorrectable_errors_total{controller="0",csrow="unknown"} 0)",
                  R"(node_edac_csrow_correctable_errors_total{controller="0",csrow="0"} 2)",
                  R"(node_edac_csrow_uncorrectable_errors_total{controller="0",csrow="0"} 0)",
                  R"(node_edac_csrow_correctable_errors_total{controller="0",csrow="1"} 0)",
                  R"(node_edac_csrow_uncorrectable_errors_total{controller="0",csrow="1"} 0)"));
  for (const auto& sample : sink.samples) {
    EXPECT_EQ(sample.Desc()->Kind(), metrics::MetricKind::Counter);
  }
  // The help texts are checked literally, one for a controller series and one for a row series.
  EXPECT_EQ(sink.Named("node_edac_correctable_errors_total")[0].Desc()->Help(),
            "Total correctable memory errors.");
  EXPECT_EQ(sink.Named("node_edac_csrow_uncorrectable_errors_total")[0].Desc()->Help(),
            "Total uncorrectable memory errors for this csrow.");
}

TEST(EdacCollectorTest, LabelsKeepTheDigitsOfTheNamesAndValuesKeepAllBits) {
  testing::FixtureTree tree;
  // The labels must be 007 and 010 as in the folder names, so the digits are handled as text and
  // not turned into the numbers 7 and 10.
  WriteController(tree, "mc007", {"18446744073709551615\n", "0\n", "0\n", "0\n"});
  tree.WriteFile(std::string(kMc) + "mc007/csrow010/ce_count", "4");
  tree.WriteFile(std::string(kMc) + "mc007/csrow010/ue_count", "5\n");

  testing::CollectingSink sink;
  std::make_shared<EdacCollector>(tree.Root())->Collect(sink);
  // A double cannot hold 2^64 - 1 and rounds it to 2^64. The expected side goes through the same
  // conversion, so the two compare equal.
  EXPECT_EQ(sink.Value("node_edac_correctable_errors_total", {{"controller", "007"}}),
            static_cast<double>(UINT64_MAX));
  EXPECT_EQ(sink.Value("node_edac_csrow_correctable_errors_total",
                       {{"controller", "007"}, {"csrow", "010"}}),
            4);
  EXPECT_EQ(sink.Value("node_edac_csrow_uncorrectable_errors_total",
                       {{"controller", "007"}, {"csrow", "010"}}),
            5);
}

TEST(EdacCollectorTest, NoEdacClassEmitsNothing) {
  testing::FixtureTree tree;
  // The first root exists but has no edac folder, and the second does not exist at all. Both must
  // give an empty result.
  tree.MakeDir("devices/system");
  EXPECT_THAT(Collected(tree.Root()), IsEmpty());
  EXPECT_THAT(Collected(tree.Path("does-not-exist")), IsEmpty());
}

// Controllers mc0, mc1, mc10 and mc2, visited in byte order of their names.
// A controller whose counter cannot be parsed is left out alone and the
// failure names the file; a counter file the driver does not offer is only
// that counter missing, no failure.
TEST(EdacCollectorTest, AFailingControllerIsLeftOutAlone) {
  // Gives the lines for a controller written with the default counters 3, 1, 0, 0 and the row
  // values 5 and 6. The order is the one the collector emits, so index 2 is the line from
  // ue_count.
  const auto controllerLines = [](std::string_view number, int rows) {
    std::vector<std::string> lines = {
        fmt::format(R"(node_edac_correctable_errors_total{{controller="{}"}} 3)", number),
        fmt::format(
            R"(node_edac_csrow_correctable_errors_total{{controller="{}",csrow="unknown"}} 1)",
            number),
        fmt::format(R"(node_edac_uncorrectable_errors_total{{controller="{}"}} 0)", number),
        fmt::format(
            R"(node_edac_csrow_uncorrectable_errors_total{{controller="{}",csrow="unknown"}} 0)",
            number),
    };
    for (int row = 0; row < rows; ++row) {
      lines.push_back(
          fmt::format(R"(node_edac_csrow_correctable_errors_total{{controller="{}",csrow="{}"}} 5)",
                      number, row));
      lines.push_back(fmt::format(
          R"(node_edac_csrow_uncorrectable_errors_total{{controller="{}",csrow="{}"}} 6)", number,
          row));
    }
    return lines;
  };
  const auto concat = [](std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // Takes out one line by its index, which must be within the list. Index 2 of controllerLines
  // stands for an absent ue_count.
  const auto without = [](std::vector<std::string> lines, std::size_t line) {
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(line));
    return lines;
  };

  const struct {
    std::string name;
    // Empty means that the tree is left as it was built.
    std::string brokenFile;              // below the mc directory
    // An empty string is not the same as nullopt: it leaves an empty file, which fails to parse,
    // while a removed file is just a counter that is not there.
    std::optional<std::string> content;  // nullopt: the file is removed
    std::vector<std::string> expected;
    bool failed;  // the broken file is reported
  } cases[] = {
      {"nothing broken", "", std::nullopt,
       concat({controllerLines("0", 2), controllerLines("1", 0), controllerLines("10", 1),
               controllerLines("2", 0)}),
       false},
      {"mc1 without ue_count", "mc1/ue_count", std::nullopt,
       concat({controllerLines("0", 2), without(controllerLines("1", 0), 2),
               controllerLines("10", 1), controllerLines("2", 0)}),
       false},
      {"unparsable row counter", "mc0/csrow1/ue_count", "x\n",
       concat({controllerLines("1", 0), controllerLines("10", 1), controllerLines("2", 0)}), true},
      {"empty ce_count on the last controller", "mc2/ce_count", "",
       concat({controllerLines("0", 2), controllerLines("1", 0), controllerLines("10", 1)}), true},
      {"counter with a trailing space", "mc10/ce_noinfo_count", "1 \n",
       concat({controllerLines("0", 2), controllerLines("1", 0), controllerLines("2", 0)}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FixtureTree tree;
    // The default counters are spelled out because the row count comes after them in the parameter
    // list.
    WriteController(tree, "mc0", {"3\n", "1\n", "0\n", "0\n"}, 2);
    WriteController(tree, "mc1");
    WriteController(tree, "mc10", {"3\n", "1\n", "0\n", "0\n"}, 1);
    WriteController(tree, "mc2");
    tree.MakeDir("devices/system/edac/mc/power");  // not a controller
    if (!c.brokenFile.empty()) {
      const std::string path = std::string(kMc) + c.brokenFile;
      c.content ? tree.WriteFile(path, *c.content) : tree.Remove(path);
    }
    testing::CollectingSink sink;
    EdacCollector(tree.Root()).Collect(sink);
    // A bad counter in mc0/csrow1 costs the whole of mc0, its own four lines and those of csrow0
    // included, so a controller's samples must not go out before its last file has been read.
    EXPECT_THAT(sink.Lines(), ElementsAreArray(c.expected));
    if (!c.failed) {
      EXPECT_THAT(sink.dropped, IsEmpty());
      continue;
    }
    ASSERT_EQ(sink.dropped.size(), 1u);
    // With start position 0, rfind can match only at the very beginning, so this checks that the
    // message starts with the given text.
    EXPECT_EQ(sink.dropped[0].Message().rfind(
                  "failed to parse uint from " + tree.Path(std::string(kMc) + c.brokenFile), 0),
              0u)
        << sink.dropped[0].Message();
  }
}

TEST(EdacCollectorTest, ReadErrorLeavesOutItsControllerWithTheErrno) {
  testing::FixtureTree tree;
  WriteController(tree, "mc0");
  WriteController(tree, "mc1");
  // The other three counters of mc0 are readable, yet none of them may be emitted once this one
  // fails.
  const std::string failing = tree.Path(std::string(kMc) + "mc0/ue_count");
  ScopedFileFault fault(failing, EIO);
  testing::CollectingSink sink;
  EdacCollector(tree.Root()).Collect(sink);
  // The four lines are those of mc1, which has no rows.
  EXPECT_EQ(sink.Lines().size(), 4u);
  EXPECT_EQ(sink.Value("node_edac_correctable_errors_total", {{"controller", "1"}}), 3);
  ASSERT_EQ(sink.dropped.size(), 1u);
  EXPECT_TRUE(sink.dropped[0].Is(EIO));
  EXPECT_THAT(sink.dropped[0].Message(), ::testing::HasSubstr(failing));
  // The read is tried once and not repeated after the error.
  EXPECT_EQ(fault.Attempts(), 1);
}

TEST(EdacCollectorTest, ScrapedPagePassesPromtool) {
  testing::FixtureTree tree;
  WriteController(tree, "mc0", {"3\n", "1\n", "0\n", "0\n"}, 2);
  // Holds the largest counter value, to see how it is written on the page.
  WriteController(tree, "mc1", {"18446744073709551615\n", "0\n", "7\n", "0\n"}, 1);
  metrics::Registry registry;
  registry.Register(std::make_shared<EdacCollector>(tree.Root()));
  const auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The counter 2^64 - 1 is rounded to 2^64 as a double, and the page shows it in its short
  // exponent form.
  EXPECT_THAT(answer.body,
              ::testing::HasSubstr(
                  "node_edac_correctable_errors_total{controller=\"1\"} 1.8446744073709552e+19\n"));
  // The page is given to promtool exactly as scraped, so names, types and help texts are judged by
  // the Prometheus tool itself as well.
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  EXPECT_EQ(check.exitStatus, 0) << check.output << answer.body;
}

TEST(EdacCollectorTest, ConcurrentCollectsSeeTheSameCounters) {
  testing::FixtureTree tree;
  WriteController(tree, "mc0", {"3\n", "1\n", "0\n", "0\n"}, 3);
  WriteController(tree, "mc1", {"3\n", "1\n", "0\n", "0\n"}, 2);
  const auto collector = std::make_shared<EdacCollector>(tree.Root());
  testing::CollectingSink reference;
  collector->Collect(reference);
  // mc0 gives 4 plus 3 times 2, which is 10, and mc1 gives 4 plus 2 times 2, which is 8. The check
  // makes sure that the reference is complete before other results are held against it.
  ASSERT_EQ(reference.samples.size(), 18u);

  // The collects share one collector but fill separate sinks, so a difference in lines or order
  // would point to state shared inside the collector.
  for (const auto& sink : testing::CollectConcurrently(*collector)) {
    EXPECT_EQ(sink.Lines(), reference.Lines());
  }
}

}  // namespace
}  // namespace quillmon::collectors
