#include "web/overview_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "support/exporter_process.h"
#include "support/html_sections.h"
#include "util/utf8.h"
#include "web/html_table.h"

namespace quillmon::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct Series {
  std::string family;
  std::vector<metrics::LabelPair> labels;  // sorted by name, as gathering keeps them
  double value = 1;
};

// A gathering as the metrics page would make it: families in name order,
// each with its series in the order given.
metrics::Gathering Gathered(const std::vector<Series>& series,
                            std::vector<std::string> errors = {}) {
  std::map<std::string, metrics::MetricFamily> families;
  for (const auto& s : series) {
    auto& family = families[s.family];
    if (!family.desc) {
      family.desc =
          metrics::MetricDescriptor::New(metrics::MetricKind::Gauge, s.family, "help", {});
    }
    family.samples.push_back({s.labels, s.value});
  }
  metrics::Gathering gathering;
  for (auto& [name, family] : families) gathering.families.push_back(std::move(family));
  for (auto& error : errors) gathering.errors.emplace_back(std::move(error));
  return gathering;
}

std::string Render(const std::vector<Series>& series, std::vector<std::string> errors = {}) {
  return RenderOverview(Gathered(series, std::move(errors)), "quillmon");
}

// Kernel texts an attacker may control (a USB device's strings, a crafted
// DMI table, a driver's label): markup, quotes in attribute position,
// entities, and bytes that are not UTF-8.
const std::string kHostile[] = {
    "<script>alert(1)</script>",   "\"><img src=x onerror=alert(2)>", "x' onmouseover='alert(3)",
    "Tom & Jerry &amp; &lt;b&gt;", "bad \xff\xfe utf8 \xc3",
};

TEST(OverviewPageTest, ShowsHostileKernelTextAsTextInEverySection) {
  for (const std::string& text : kHostile) {
    const std::string page =
        Render({{"node_dmi_info", {{"product_name", text}, {"system_vendor", "ACME"}}},
                {"node_hwmon_chip_names", {{"chip", text}, {"chip_name", text}}},
                {"node_hwmon_sensor_label", {{"chip", text}, {"label", text}, {"sensor", "temp1"}}},
                {"node_hwmon_temp_celsius", {{"chip", text}, {"sensor", "temp1"}}, 40},
                {"node_hwmon_temp_alarm", {{"chip", text}, {"sensor", text}}, 1},
                {"node_thermal_zone_temp", {{"type", text}, {"zone", "0"}}, 30},
                {"node_cooling_device_cur_state", {{"name", "0"}, {"type", text}}, 0},
                {"node_power_supply_info", {{"health", text}, {"power_supply", text}}},
                {"node_md_disks_required", {{"device", text}}, 2},
                {"node_edac_correctable_errors_total", {{"controller", text}}, 0},
                {"node_nvme_info", {{"device", "nvme0"}, {"model", text}, {"state", text}}},
                {"node_drm_card_info", {{"card", "card0"}, {"vendor", text}}},
                {"node_watchdog_info", {{"identity", text}, {"name", "watchdog0"}}}},
               {"collected metric " + text + " was collected before"});

    EXPECT_TRUE(IsValidUtf8(page)) << text;
    // No markup of the text's own survives: every "<" and ">" of the page
    // belongs to the page's tags, and a quote never reaches the markup.
    EXPECT_THAT(page, Not(HasSubstr("<script"))) << text;
    EXPECT_THAT(page, Not(HasSubstr("<img"))) << text;
    EXPECT_THAT(page, Not(HasSubstr("Tom & Jerry"))) << text;
    EXPECT_THAT(page, Not(HasSubstr("onmouseover='"))) << text;
    EXPECT_EQ(testing::HtmlSectionIds(page),
              (std::vector<std::string>{"errors", "dmi", "hwmon", "thermal", "power", "md", "edac",
                                        "nvme", "gpu", "watchdog"}))
        << text;
  }

  const std::string page =
      Render({{"node_nvme_info", {{"device", "nvme0"}, {"model", kHostile[0]}}},
              {"node_dmi_info", {{"product_name", kHostile[1]}}},
              {"node_watchdog_info", {{"identity", kHostile[2]}, {"name", "w"}}},
              {"node_drm_card_info", {{"card", "c"}, {"vendor", kHostile[3]}}},
              {"node_thermal_zone_temp", {{"type", kHostile[4]}, {"zone", "0"}}}});
  EXPECT_THAT(page, HasSubstr("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<td>&#34;&gt;&lt;img src=x onerror=alert(2)&gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<td>x&#39; onmouseover=&#39;alert(3)</td>"));
  EXPECT_THAT(page, HasSubstr("<td>Tom &amp; Jerry &amp;amp; &amp;lt;b&amp;gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<td>bad \xef\xbf\xbd utf8 \xef\xbf\xbd</td>"));
}

TEST(OverviewPageTest, LeavesOutTheSectionsOfAbsentHardware) {
  const struct {
    std::string name;
    std::vector<Series> series;
    std::vector<std::string> sections;
  } cases[] = {
      {"nothing", {}, {}},
      {"a laptop",
       {{"node_thermal_zone_temp", {{"type", "acpitz"}, {"zone", "0"}}, 27.8},
        {"node_power_supply_online", {{"power_supply", "AC"}}, 1},
        {"node_rapl_joules_total", {{"index", "0"}, {"rapl_zone", "package"}}, 5}},
       {"thermal", "power"}},
      {"only perf counters and RAPL",
       {{"node_perf_cpucycles_total", {{"cpu", "0"}}, 5},
        {"node_rapl_joules_total", {{"index", "0"}, {"rapl_zone", "package"}}, 5}},
       {}},
      {"a hwmon chip with only pwm elements has nothing to show",
       {{"node_hwmon_chip_names", {{"chip", "c"}, {"chip_name", "nct"}}},
        {"node_hwmon_pwm", {{"chip", "c"}, {"sensor", "pwm1"}}, 100}},
       {}},
      {"cooling devices alone",
       {{"node_cooling_device_max_state", {{"name", "0"}, {"type", "Processor"}}, 10}},
       {"thermal"}},
  };
  for (const auto& c : cases) {
    const std::string page = Render(c.series);
    EXPECT_EQ(testing::HtmlSectionIds(page), c.sections) << c.name;
    if (c.sections.empty()) {
      EXPECT_THAT(page, HasSubstr("<p>No hardware found.</p>")) << c.name;
    }
  }
}

TEST(OverviewPageTest, MarksValuesPastTheirLimits) {
  const auto temp = [](double value, std::optional<double> max, std::optional<double> crit) {
    std::vector<Series> series = {
        {"node_hwmon_temp_celsius", {{"chip", "c"}, {"sensor", "temp1"}}, value}};
    if (max)
      series.push_back({"node_hwmon_temp_max_celsius", {{"chip", "c"}, {"sensor", "temp1"}}, *max});
    if (crit)
      series.push_back(
          {"node_hwmon_temp_crit_celsius", {{"chip", "c"}, {"sensor", "temp1"}}, *crit});
    return series;
  };
  const auto fan = [](double rpm, double min) {
    return std::vector<Series>{
        {"node_hwmon_fan_rpm", {{"chip", "c"}, {"sensor", "fan1"}}, rpm},
        {"node_hwmon_fan_min_rpm", {{"chip", "c"}, {"sensor", "fan1"}}, min}};
  };
  const struct {
    std::string name;
    std::vector<Series> series;
    std::string cell;  // the value's cell as it must appear
  } cases[] = {
      {"temperature below max", temp(79.9, 80, 100), "<td>79.9 °C</td>"},
      {"temperature at max", temp(80, 80, 100), "<td class=\"warn\">80 °C</td>"},
      {"temperature at crit", temp(100, 80, 100), "<td class=\"crit\">100 °C</td>"},
      {"crit without max", temp(101, std::nullopt, 100), "<td class=\"crit\">101 °C</td>"},
      {"a limit of 0 is no limit", temp(40, 0, 0), "<td>40 °C</td>"},
      {"NVMe's unset max", temp(38.85, 65261.85, std::nullopt), "<td>38.85 °C</td>"},
      {"fan below its minimum", fan(0, 300), "<td class=\"crit\">0 rpm</td>"},
      {"fan at 0 without a minimum", fan(0, 0), "<td>0 rpm</td>"},
      {"fan above its minimum", fan(1054, 300), "<td>1054 rpm</td>"},
      {"voltage above max",
       {{"node_hwmon_in_volts", {{"chip", "c"}, {"sensor", "in1"}}, 12.9},
        {"node_hwmon_in_max_volts", {{"chip", "c"}, {"sensor", "in1"}}, 12.6}},
       "<td class=\"warn\">12.9 V</td>"},
      {"a set alarm",
       {{"node_hwmon_temp_crit_alarm_celsius", {{"chip", "c"}, {"sensor", "temp1"}}, 1}},
       "<td>temp1</td><td>temp_crit_alarm_celsius</td><td class=\"crit\">1</td>"},
      {"degraded array",
       {{"node_md_disks_required", {{"device", "md1"}}, 4},
        {"node_md_disks", {{"device", "md1"}, {"state", "active"}}, 3},
        {"node_md_degraded", {{"device", "md1"}}, 1}},
       "<td class=\"crit\">3</td><td>4</td>"},
      {"inactive array",
       {{"node_md_state", {{"device", "md127"}, {"state", "inactive"}}, 1},
        {"node_md_state", {{"device", "md127"}, {"state", "active"}}, 0}},
       "<td>md127</td><td class=\"crit\">inactive</td>"},
      {"uncorrectable memory errors",
       {{"node_edac_correctable_errors_total", {{"controller", "0"}}, 0},
        {"node_edac_uncorrectable_errors_total", {{"controller", "0"}}, 2}},
       "<td>0</td><td>0</td><td class=\"crit\">2</td>"},
      {"NVMe controller not live",
       {{"node_nvme_info", {{"device", "nvme0"}, {"state", "dead"}}}},
       "<td class=\"crit\">dead</td>"},
      {"battery health dead",
       {{"node_power_supply_info", {{"health", "Dead"}, {"power_supply", "BAT0"}}}},
       "<td class=\"crit\">Dead</td>"},
      {"battery warm while charging",
       {{"node_power_supply_info", {{"health", "Warm"}, {"power_supply", "BAT0"}}}},
       "<td>Warm</td>"},
      {"watchdog late",
       {{"node_watchdog_timeout_seconds", {{"name", "watchdog0"}}, 30},
        {"node_watchdog_timeleft_seconds", {{"name", "watchdog0"}}, 5}},
       "<td>30 s</td><td class=\"crit\">5 s</td>"},
      {"watchdog fed",
       {{"node_watchdog_timeout_seconds", {{"name", "watchdog0"}}, 30},
        {"node_watchdog_timeleft_seconds", {{"name", "watchdog0"}}, 16}},
       "<td>30 s</td><td>16 s</td>"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(Render(c.series), HasSubstr(c.cell)) << c.name;
  }
}

TEST(OverviewPageTest, ListsSensorsAndDevicesInTheKernelsOrder) {
  std::vector<Series> series;
  for (const std::string sensor : {"temp1", "temp10", "temp2"}) {
    series.push_back({"node_hwmon_temp_celsius", {{"chip", "c"}, {"sensor", sensor}}, 40});
  }
  for (const std::string device : {"md10", "md2"}) {
    series.push_back({"node_md_disks_required", {{"device", device}}, 2});
  }
  const std::string page = Render(series);
  EXPECT_TRUE(testing::ContainsInOrder(page, {"<td>temp1</td>", "<td>temp2</td>", "<td>temp10</td>",
                                              "<td>md2</td>", "<td>md10</td>"}))
      << page;
}

TEST(OverviewPageTest, ListsFailedChecksAboveTheHardware) {
  const std::string page =
      Render({{"node_nvme_info", {{"device", "nvme0"}, {"state", "live"}}}},
             {"collected metric \"node_hwmon_temp_celsius\" was collected before"});
  EXPECT_EQ(testing::HtmlSectionIds(page), (std::vector<std::string>{"errors", "nvme"}));
  EXPECT_THAT(page, HasSubstr("<li>collected metric &#34;node_hwmon_temp_celsius&#34; was "
                              "collected before</li>"));
}

TEST(HtmlTableTest, FormatsNumbersForPeople) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {42, "42"},
      {84.85000000000001, "84.85"},
      {3.2640000000000002, "3.264"},
      {-273.15, "-273.15"},
      {976105472, "976105472"},
      {0.0004, "0"},
      {-0.0001, "0"},
      {0.001, "0.001"},
      {std::nan(""), "NaN"},
      {1.0 / 0.0, "+Inf"},
      {-1.0 / 0.0, "-Inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
  EXPECT_EQ(BytesCell(1159692288).html, "1.08 GiB");
  EXPECT_EQ(BytesCell(512).html, "512 B");
  EXPECT_EQ(BytesCell(std::nullopt).html, "&ndash;");
}

}  // namespace
}  // namespace quillmon::web
