// The real binary over the large generated hardware tree, in a mount
// namespace of its own: scraped by a real Prometheus server for a few
// intervals with the project's rules evaluated over its series; its
// hardware overview with every chip and array; and its page, in every format
// it negotiates that promtool reads, accepted by promtool.
#include <sched.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/decompress.h"
#include "support/html_sections.h"
#include "support/http_client.h"
#include "support/large_tree.h"
#include "support/prometheus_server.h"
#include "support/promtool.h"
#include "support/running_exporter.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

// GoogleTest builds a new fixture object for each test, so each one runs against an exporter
// process of its own, started over the generated tree and stopped again at the end.
class LargeTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip or a fatal failure here keeps the test body from running, so the bodies use exporter_
    // without checking it. TearDown still runs.
    if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
    const LargeTree* tree = LargeTree::Get();
    ASSERT_NE(tree, nullptr) << "the large tree could not be generated";
    exporter_.emplace(QUILLMON_BINARY, OverFixture(tree->Sys(), tree->Mdstat()));
    ASSERT_TRUE(exporter_->Start());
  }

  void TearDown() override {
    // Empty when SetUp skipped, or failed before it reached emplace. When only Start failed, the
    // object exists and Stop is still expected to succeed.
    if (exporter_) {
      EXPECT_TRUE(exporter_->Stop());
    }
  }

  std::optional<RunningExporter> exporter_;
};

TEST_F(LargeTreeTest, PrometheusScrapesEveryCollector) {
  if (::access(PrometheusServer::kBinary, X_OK) != 0) GTEST_SKIP() << "prometheus is missing";
  PrometheusServer prometheus(exporter_->Port(), {QUILLMON_RULES_FILE});
  ASSERT_TRUE(prometheus.Start()) << prometheus.Stderr();

  // A few intervals, every scrape a success.
  EXPECT_THAT(prometheus.QueryUntil("count_over_time(up[1m]) >= 3", "\"value\":["),
              HasSubstr("\"job\":\"quillmon\"}"));
  // The wait above put at least three samples in the window. A failed scrape stores 0 for up, so a
  // minimum of 1 means that none in the last minute failed.
  EXPECT_THAT(prometheus.Query("min_over_time(up[1m])"), HasSubstr(",\"1\"]"));

  // This one expected count comes from the machine, not the tree: one series per CPU the test may
  // run on. The exporter is a child process and inherits that affinity mask.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  ASSERT_EQ(::sched_getaffinity(0, sizeof cpus, &cpus), 0);
  // Each number is what count(family) must return, with products left unmultiplied: 8 * (16 + 1)
  // expects 136 series.
  const struct {
    std::string family;
    int series;
  } families[] = {
      {"node_dmi_info", 1},
      {"node_drm_card_info", 8},
      {"node_edac_csrow_correctable_errors_total", 8 * (16 + 1)},
      {"node_edac_dimm_correctable_errors_total", 8 * 16},
      {"node_hwmon_chip_names", 32},
      {"node_hwmon_temp_celsius", 168},
      {"node_md_disks_required", 32},
      {"node_md_member_errors_total", 4 * 27},
      {"node_memory_device_info", 128},
      {"node_nvme_info", 16},
      {"node_perf_context_switches_total", CPU_COUNT(&cpus)},
      {"node_power_supply_info", 4},
      {"node_rapl_joules_total", 16},
      {"node_thermal_zone_temp", 64},
      {"node_cooling_device_cur_state", 16},
      {"node_thermal_zone_trip_point_celsius", 64 + 32},
      {"node_cooling_device_transitions_total", 16},
      {"node_cooling_device_state_seconds_total", 9 * 11 + 3 * 4},
      {"node_rapl_power_limit_watts", 16 + 4},
      {"node_rapl_zone_enabled", 16},
      {"node_watchdog_info", 4},
      {"node_pcie_device_info", 288},
      {"node_pcie_aer_errors_total", 40 * 3},
      {"node_cpu_core_throttles_total", 64},
      {"node_cpu_package_throttles_total", 2},
      {"node_cpu_frequency_hertz", 126},
  };
  for (const auto& f : families) {
    // The comma and both quotes make the match cover the whole number: 16 becomes ,"16"] and so
    // matches neither "116" nor "160".
    const std::string expected = ",\"" + std::to_string(f.series) + "\"]";
    EXPECT_THAT(prometheus.QueryUntil("count(" + f.family + ")", expected), HasSubstr(expected))
        << f.family;
  }

  // The project's rules run over the tree's series: each recording rule
  // records one series for the host, and no rule fails to evaluate.
  for (const std::string recorded :
       {"instance:node_hwmon_temp_celsius:max", "instance:node_md_disks_missing:sum",
        "instance:node_edac_correctable_errors:increase1h",
        "instance:node_rapl_package_watts:rate5m"}) {
    // count() over a series that does not exist returns an empty result, not 0, so this text
    // appears only once the rule has recorded, and only if it recorded exactly one series.
    EXPECT_THAT(prometheus.QueryUntil("count(" + recorded + ")", R"(,"1"])"), HasSubstr(R"(,"1"])"))
        << recorded;
  }
  const std::string rules = prometheus.RulesUntilEvaluated(RulesInFile(QUILLMON_RULES_FILE));
  EXPECT_EQ(CountOf(rules, R"("health":"err")"), 0u) << rules;
}

TEST_F(LargeTreeTest, TheOverviewShowsEveryChipArrayAndDegradedLink) {
  HttpClient client = exporter_->Client();
  const auto page = client.Get("/overview");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  ASSERT_EQ(page->status, 200u);
  // The same 32 chips that the scrape test counts in node_hwmon_chip_names.
  EXPECT_EQ(CountOf(page->body, "<div class=\"chip\">"), 32u);
  // Every array has its row; a degraded one's has an anchor for the summary.
  for (int array = 0; array < 32; ++array) {
    // The closing cell tag in both patterns below keeps md1 from being found in the rows of md10
    // to md19.
    const std::string md = "md" + std::to_string(array);
    EXPECT_THAT(page->body,
                ::testing::AnyOf(HasSubstr("<tr><td>" + md + "</td>"),
                                 HasSubstr("<tr id=\"md-" + md + "\"><td>" + md + "</td>")));
  }
  // The summary links every marked row, and nothing else.
  const auto rows = HtmlValuesAfter(page->body, "<tr id=\"");
  const auto links = HtmlValuesAfter(page->body, "<a href=\"#");
  // Two empty sets would compare equal, so without this check a page with no marked rows and no
  // links would pass.
  EXPECT_FALSE(rows.empty());
  // Compared as sets, so neither the order nor a second link to the same row matters; a link
  // without a row, or a row without a link, fails.
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
            std::set<std::string>(links.begin(), links.end()));
  // Every memory slot, joined or not, has its row.
  const std::string dim = "<br><span class=\"dim\">";
  EXPECT_THAT(page->body,
              HasSubstr("<td>CPU1_DIMM_A1" + dim + "NODE 0</span></td><td>8.00 GiB</td>"));
  EXPECT_THAT(page->body, HasSubstr("<td>CPU2_DIMM_H8" + dim + "NODE 1</span></td><td>empty</td>"));
  EXPECT_THAT(page->body, HasSubstr("<td>CPU_SrcID#3_MC#1_Chan#7_DIMM#1" + dim +
                                    "EDAC label</span></td><td>8.00 GiB</td><td>&ndash;</td>"
                                    "<td>mc7/dimm15"));
  // A vector comparison, so the order of the sections counts as well as their presence: a missing,
  // extra or moved one fails.
  EXPECT_EQ(HtmlSectionIds(page->body),
            (std::vector<std::string>{"dmi", "hwmon", "thermal", "power", "md", "edac", "dimms",
                                      "nvme", "gpu", "watchdog", "pcie", "cpu"}));
  // The drive that trained two of its four lanes, by its name and slot.
  EXPECT_THAT(page->body, HasSubstr("<td>0000:46:00.0</td><td>nvme5</td><td>6</td>"));
}

TEST_F(LargeTreeTest, PromtoolAcceptsEveryTextFormatOfThePage) {
  // Each case sends its headers, checks the encoding of the answer, then undoes it with decode,
  // which is null where the body arrives uncompressed.
  const struct {
    std::string name;
    HeaderPairs headers;
    std::string contentEncoding;  // empty: none
    Result<std::string> (*decode)(std::string_view);
  } cases[] = {
      {"plain", {}, "", nullptr},
      {"text 0.0.4 asked for",
       {{"Accept", "text/plain;version=0.0.4"}, {"Accept-Encoding", "identity"}},
       "",
       nullptr},
      {"gzip", {{"Accept-Encoding", "gzip"}}, "gzip", Gunzip},
      {"zstd", {{"Accept-Encoding", "zstd"}}, "zstd", Unzstd},
      {"what Prometheus sends",
       {{"Accept",
         "application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
         "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1"},
        {"Accept-Encoding", "gzip"}},
       "gzip",
       Gunzip},
  };
  HttpClient client = exporter_->Client();
  for (const auto& c : cases) {
    const auto answer = client.Get("/metrics", c.headers);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().Message();
    ASSERT_EQ(answer->status, 200u) << c.name;
    // The same type is expected in every case, even the last, which ranks OpenMetrics above the
    // text format: its first choice has the default weight of 1, the text format 0.5.
    EXPECT_EQ(answer->Header("Content-Type"),
              "text/plain; version=0.0.4; charset=utf-8; escaping=underscores")
        << c.name;
    // An absent header reads as the empty string, so the uncompressed cases also check that no
    // encoding was declared.
    EXPECT_EQ(answer->Header("Content-Encoding").value_or(""), c.contentEncoding) << c.name;
    Result<std::string> page = answer->body;
    if (c.decode != nullptr) page = c.decode(answer->body);
    ASSERT_TRUE(page.has_value()) << c.name << ": " << page.error().Message();
    // The leading newline and the brace pin this to a sample line; the HELP and TYPE lines start
    // with a hash and would not match.
    EXPECT_THAT(*page, HasSubstr("\nnode_hwmon_chip_names{")) << c.name;
    const auto check = PromtoolCheckMetrics(*page);
    // promtool exits non-zero for lint findings as well as for text it cannot parse, so the names
    // and metadata are held to its conventions too.
    EXPECT_EQ(check.exitStatus, 0) << c.name << ": " << check.output;
  }
}

}  // namespace
}  // namespace quillmon::testing
