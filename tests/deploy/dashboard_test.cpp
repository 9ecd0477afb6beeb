// monitoring/dashboard.json against a real Prometheus server scraping the
// real binary over the demo's hardware (the server, desktop and laptop
// fixture trees merged, and an mdstat, as `make demo` shows them): every
// panel's query parses and returns data, and the template variables find
// the job and the instance.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/prometheus_server.h"
#include "support/running_exporter.h"

namespace quillmon::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixtures = QUILLMON_FIXTURES_DIR;
const std::string kDashboard = std::string(QUILLMON_SOURCE_DIR) + "/monitoring/dashboard.json";

// The panel's title is kept only to name the query in a failure message.
struct PanelQuery {
  std::string panel;
  std::string expr;
};

// Every panel's targets, the panels inside collapsed rows included.
void CollectQueries(const YAML::Node& panels, std::vector<PanelQuery>& out) {
  // Inner panels are appended before the panel that holds them, and `out` is never cleared, so one
  // vector gathers the whole tree. A missing title or expression throws and so fails the test.
  for (const auto& panel : panels) {
    if (panel["panels"]) CollectQueries(panel["panels"], out);
    if (!panel["targets"]) continue;
    for (const auto& target : panel["targets"]) {
      out.push_back({panel["title"].as<std::string>(), target["expr"].as<std::string>()});
    }
  }
}

// The expression as Grafana sends it for one instance of the job.
std::string Substituted(std::string expr, const std::string& instance) {
  // The selectors match only if these are the job and instance labels the test server puts on its
  // scrapes.
  const std::pair<std::string, std::string> kVariables[] = {
      {"$job", "quillmon"},   {"$instance", instance}, {"$__rate_interval", "1m"},
      {"$__interval", "15s"}, {"$__range", "1h"},
  };
  // The search resumes behind the inserted value, so a value that contained its own variable's
  // name could not loop forever. For example, rate(x{job="$job"}[$__rate_interval]) becomes
  // rate(x{job="quillmon"}[1m]).
  for (const auto& [name, value] : kVariables) {
    for (auto at = expr.find(name); at != std::string::npos;
         at = expr.find(name, at + value.size())) {
      expr.replace(at, name.size(), value);
    }
  }
  return expr;
}

class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Where two trees hold the same file, the earlier one in this list wins, so the order decides
    // what the merged host shows. Links are copied as links, not followed.
    for (const char* tree : {"server", "hwmon-desktop", "laptop"}) {
      fs::copy(kFixtures + "/" + tree + "/sys", host_.Path("sys"),
               fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                   fs::copy_options::skip_existing);
    }
    // copy_file does not create missing parent directories, so this one has to exist first.
    host_.MakeDir("proc");
    fs::copy_file(kFixtures + "/mdstat/raid1_bitmap.txt", host_.Path("proc/mdstat"));
    // The YAML parser reads the dashboard because JSON of this kind is also valid YAML.
    dashboard_ = YAML::LoadFile(kDashboard);
  }

  FixtureTree host_;
  YAML::Node dashboard_;
};

TEST_F(DashboardTest, EveryPanelsQueryReturnsDataOverTheDemoHardware) {
  std::vector<PanelQuery> queries;
  CollectQueries(dashboard_["panels"], queries);
  // Without this, an empty list would let the query loop below pass without checking a thing.
  ASSERT_FALSE(queries.empty());

  // The hardware families the dashboard is for, each in some query.
  const char* kFamilies[] = {"node_hwmon_temp_celsius",
                             "node_hwmon_temp_crit_celsius",
                             "node_hwmon_fan_rpm",
                             "node_rapl_joules_total",
                             "node_md_",
                             "node_edac_",
                             "node_nvme_info",
                             "up{",
                             "quillmon_scrape_collector_success"};
  // Plain substring search: an entry such as "node_md_" is met by any metric with that prefix,
  // while "up{" asks for the metric together with a label selector.
  for (const char* family : kFamilies) {
    bool found = false;
    for (const auto& q : queries) found = found || q.expr.find(family) != std::string::npos;
    EXPECT_TRUE(found) << "no panel queries " << family;
  }

  // Collector health needs --web.collector-stats; the perf counters would
  // be this machine's.
  RunningExporter exporter(
      QUILLMON_BINARY,
      {.args = {"--path.sysfs=" + host_.Path("sys"), "--path.procfs=" + host_.Path("proc"),
                "--collector.perf.disabled", "--web.collector-stats"},
       .mounts = {},
       .procFiles = {}});
  ASSERT_TRUE(exporter.Start());
  // Prometheus is given the exporter's port, so the exporter must be running first. The instance
  // label defaults to the scraped host and port, which is what the next lines rebuild.
  PrometheusServer prometheus(exporter.Port());
  ASSERT_TRUE(prometheus.Start()) << prometheus.Stderr();
  const std::string instance = "127.0.0.1:" + std::to_string(exporter.Port());

  for (const auto& q : queries) {
    const std::string expr = Substituted(q.expr, instance);
    SCOPED_TRACE(q.panel + ": " + expr);
    // Any dollar sign left after the substitution fails, so a new variable in a query also needs
    // an entry in Substituted.
    EXPECT_THAT(expr, Not(HasSubstr("$"))) << "a variable the dashboard does not define";
    // Success alone shows only that the expression was accepted, since an empty result is a
    // success too. The next check therefore looks for a first series in the result list.
    EXPECT_THAT(prometheus.Query(expr), HasSubstr("\"status\":\"success\""));
    // Counters' rates need two scrapes: waited for, within the server's bound.
    EXPECT_THAT(prometheus.QueryUntil(expr, "\"result\":[{"), HasSubstr("\"result\":[{"));
  }

  // label_values(<selector>, <label>) of the job and instance variables.
  const std::regex labelValues(R"(^label_values\((.*),\s*(\w+)\)$)");
  // Collects the name of each variable, including those that are not queries and are skipped
  // below.
  std::set<std::string> variables;
  for (const auto& variable : dashboard_["templating"]["list"]) {
    variables.insert(variable["name"].as<std::string>());
    if (variable["type"].as<std::string>() != "query") continue;
    const std::string query = variable["query"]["query"]
                                  ? variable["query"]["query"].as<std::string>()
                                  : variable["query"].as<std::string>();
    // The match refers into `query`, which must stay alive and unchanged while the groups are
    // read. The first group is greedy, so commas inside the selector stay in it:
    // label_values(up{a="b", c="d"}, instance) splits into up{a="b", c="d"} and instance.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(query, match, labelValues)) << query;
    // Queries the selector itself rather than the label, then looks for the label's key in the
    // returned series.
    const std::string answer =
        prometheus.QueryUntil(Substituted(match[1], instance), "\"result\":[{");
    EXPECT_THAT(answer, HasSubstr("\"" + match[2].str() + "\":\"")) << query;
  }
  // The set must match exactly, so adding, renaming or removing a dashboard variable means
  // changing this line as well.
  EXPECT_EQ(variables, (std::set<std::string>{"datasource", "job", "instance"}));
  EXPECT_TRUE(exporter.Stop());
}

// Checks the dashboard's structure from the JSON alone, with no server. Panels are flattened first
// so that ids are compared across rows and the panels inside them.
TEST_F(DashboardTest, PanelsHaveTitlesUniqueIdsAndTheDatasourceVariable) {
  std::set<int> ids;
  std::vector<YAML::Node> panels;
  for (const auto& panel : dashboard_["panels"]) {
    panels.push_back(panel);
    if (!panel["panels"]) continue;
    for (const auto& inner : panel["panels"]) panels.push_back(inner);
  }
  for (const auto& panel : panels) {
    const std::string title = panel["title"].as<std::string>();
    SCOPED_TRACE(title);
    EXPECT_FALSE(title.empty());
    EXPECT_TRUE(ids.insert(panel["id"].as<int>()).second) << "duplicate id";
    for (const char* field : {"x", "y", "w", "h"}) EXPECT_TRUE(panel["gridPos"][field].IsScalar());
    // Rows need a title, an id and a position, but no datasource or targets, so their checks end
    // here.
    if (panel["type"].as<std::string>() == "row") continue;
    // The literal variable reference is expected, so that no panel is tied to the datasource of
    // one Grafana installation.
    EXPECT_EQ(panel["datasource"]["uid"].as<std::string>(), "${datasource}");
    std::set<std::string> refIds;
    // A panel without a targets key passes, while one with an empty list goes on and fails the
    // last check. The refId set is new for each panel, so "A" may appear in many panels but only
    // once in each.
    if (!panel["targets"]) continue;
    for (const auto& target : panel["targets"]) {
      EXPECT_TRUE(refIds.insert(target["refId"].as<std::string>()).second) << "duplicate refId";
    }
    EXPECT_FALSE(refIds.empty()) << "a panel without a query";
  }
  EXPECT_TRUE(dashboard_["schemaVersion"].IsScalar());
  // Grafana addresses a dashboard by its uid, so a changed one would break existing links to it.
  EXPECT_EQ(dashboard_["uid"].as<std::string>(), "quillmon-hardware");
}

}  // namespace
}  // namespace quillmon::testing
