/*
 * Checks the HTML of the hardware overview page by feeding it small hand-written metric gatherings
 * and looking for exact fragments in the string that comes back. Most tests list label sets and
 * values as Series, which Gathered groups into metric families and Render passes to RenderOverview
 * with one fixed set of settings and one fixed host and time; tests of the heading and of other
 * roots call RenderOverview directly. The expected strings cover escaping, which sections appear
 * and in what order, red and amber marking, and the summary's links to marked rows. The last tests
 * call the unset-limit check and the number formatters without a page.
 */
#include "web/overview_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "http/html_escape.h"
#include "support/exporter_process.h"
#include "support/html_sections.h"
#include "util/utf8.h"
#include "web/html_table.h"
#include "web/hwmon_unset_limits.h"

namespace quillmon::web {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// One sample in a compact form that the tests can write as a brace list. The family name picks the
// metric family it joins, and a value left out is 1, which suits info series whose content is all
// in the labels. Nothing here sorts the labels, so each test has to write them in name order
// itself.
struct Series {
  std::string family;
  std::vector<metrics::LabelPair> labels;  // sorted by name, as gathering keeps them
  double value = 1;
};

// A gathering as the metrics page would make it: families in name order,
// each with its series in the order given.
metrics::Gathering Gathered(const std::vector<Series>& series,
                            std::vector<std::string> errors = {}) {
  // An ordered map does the sorting: a test may list its series in whatever order reads best, and
  // the families still come out by name. Series that share a family name end up in one family even
  // when other series stand between them.
  std::map<std::string, metrics::MetricFamily> families;
  for (const auto& s : series) {
    auto& family = families[s.family];
    // The descriptor is made once, at the first series of a family; later series only add samples.
    // Every family becomes a gauge with the same help text, counters such as those ending in
    // _total included, so no expectation in these tests can depend on the metric kind.
    if (!family.desc) {
      family.desc =
          metrics::MetricDescriptor::New(metrics::MetricKind::Gauge, s.family, "help", {});
    }
    // Samples keep the order in which the test gave them. The ordering test relies on this: it
    // passes temp10 before temp2 and expects the page to put them right.
    family.samples.push_back({s.labels, s.value});
  }
  metrics::Gathering gathering;
  // Walks the map in key order and moves each family out. The map is a local that dies at the
  // return, so the emptied families are never read again.
  for (auto& [name, family] : families) gathering.families.push_back(std::move(family));
  for (auto& error : errors) gathering.errors.emplace_back(std::move(error));
  return gathering;
}

// Every collector that feeds a section, on.
const OverviewSettings kSettings = {
    .name = "quillmon",
    .collectors = {"cpufreq", "dmi", "drm", "edac", "hwmon", "mdadm", "memory_device", "nvme",
                   "nvme_health", "pcie", "power_supply", "thermal_throttle", "thermal_zone",
                   "watchdog"}};

// 2027-01-04 09:25:16 UTC.
const OverviewReading kReading = {"db-07.example",
                                  std::chrono::system_clock::from_time_t(1799054716)};

// Shortcut for the usual case: all listed collectors on, and the fixed host and time. A test that
// needs another host, other roots or fewer collectors calls RenderOverview itself.
std::string Render(const std::vector<Series>& series, std::vector<std::string> errors = {}) {
  return RenderOverview(Gathered(series, std::move(errors)), kSettings, kReading);
}

// Kernel texts an attacker may control (a USB device's strings, a crafted
// DMI table, a driver's label): markup, quotes in attribute position,
// entities, and bytes that are not UTF-8.
const std::string kHostile[] = {
    "<script>alert(1)</script>",   "\"><img src=x onerror=alert(2)>", "x' onmouseover='alert(3)",
    "Tom & Jerry &amp; &lt;b&gt;", "bad \xff\xfe utf8 \xc3",
};

// Puts the same difficult text into many label positions at once, and into a collection error, so
// that a single cell that skips escaping shows up. The first half looks for raw fragments that
// must be absent from a full page; the second half pins the exact escaped form of each text in one
// table cell.
TEST(OverviewPageTest, ShowsHostileKernelTextAsTextInEverySection) {
  // Each text gets a page of its own, so a failure message names the text that caused it and one
  // text cannot hide the effect of another.
  for (const std::string& text : kHostile) {
    const std::string page = Render(
        {{"node_dmi_info", {{"product_name", text}, {"system_vendor", "ACME"}}},
         {"node_hwmon_chip_names", {{"chip", text}, {"chip_name", text}}},
         {"node_hwmon_sensor_label", {{"chip", text}, {"label", text}, {"sensor", "temp1"}}},
         {"node_hwmon_temp_celsius", {{"chip", text}, {"sensor", "temp1"}}, 40},
         {"node_hwmon_temp_alarm", {{"chip", text}, {"sensor", text}}, 1},
         {"node_thermal_zone_temp", {{"type", text}, {"zone", "0"}}, 30},
         {"node_cooling_device_cur_state", {{"name", "0"}, {"type", text}}, 0},
         {"node_power_supply_info", {{"health", text}, {"power_supply", text}}},
         {"node_md_disks_required", {{"device", text}}, 2},
         {"node_edac_correctable_errors_total", {{"controller", text}}, 0},
         {"node_edac_dimm_info",
          {{"controller", "0"}, {"dimm", text}, {"label", text}, {"location", text}}},
         {"node_memory_device_info",
          {{"bank_locator", text}, {"handle", "0x1100"}, {"locator", text}, {"type", text}}},
         {"node_nvme_info", {{"device", "nvme0"}, {"model", text}, {"state", text}}},
         {"node_drm_card_info", {{"card", "card0"}, {"vendor", text}}},
         {"node_watchdog_info", {{"identity", text}, {"name", "watchdog0"}}},
         {"node_pcie_device_info",
          {{"class", text},
           {"device", "0000:01:00.0"},
           {"driver", text},
           {"name", text},
           {"slot", text}}},
         {"node_pcie_aer_errors_total", {{"device", "0000:01:00.0"}, {"severity", "fatal"}}, 1},
         {"node_cpu_package_throttles_total", {{"package", text}}, 1}},
        {"collected metric " + text + " was collected before"});

    // The text with the bytes ff, fe and c3 is the one that matters here. Copied through
    // unchanged, those bytes would make the whole page invalid UTF-8, not just one cell.
    EXPECT_TRUE(IsValidUtf8(page)) << text;
    // No markup of the text's own survives: every "<" and ">" of the page
    // belongs to the page's tags, and a quote never reaches the markup.
    EXPECT_THAT(page, Not(HasSubstr("<script"))) << text;
    // The page has no images of its own, so a single "<img" could only come from a label or from
    // the error text.
    EXPECT_THAT(page, Not(HasSubstr("<img"))) << text;
    EXPECT_THAT(page, Not(HasSubstr("Tom & Jerry"))) << text;
    // The word onmouseover may stay on the page as plain text. What must not survive is the raw
    // apostrophe after the equals sign, which would end a single-quoted attribute; escaped, it
    // reads onmouseover=&#39; and does not match this search.
    EXPECT_THAT(page, Not(HasSubstr("onmouseover='"))) << text;
    // Comparing the full list of ids pins both which sections appear and their order. The errors
    // section comes first because an error was passed in. The pcie section has a device to list
    // because of the one fatal AER error. There is no nvme-health section, since none of the
    // series above are health readings.
    EXPECT_EQ(testing::HtmlSectionIds(page),
              (std::vector<std::string>{"errors", "dmi", "hwmon", "thermal", "power", "md", "edac",
                                        "dimms", "nvme", "gpu", "watchdog", "pcie", "cpu"}))
        << text;
  }

  // Now one text per section, so that each expected cell can be tied to a single input: the NVMe
  // model, the product name, the watchdog identity, the graphics vendor and the thermal zone type.
  const std::string page =
      Render({{"node_nvme_info", {{"device", "nvme0"}, {"model", kHostile[0]}}},
              {"node_dmi_info", {{"product_name", kHostile[1]}}},
              {"node_watchdog_info", {{"identity", kHostile[2]}, {"name", "w"}}},
              {"node_drm_card_info", {{"card", "c"}, {"vendor", kHostile[3]}}},
              {"node_thermal_zone_temp", {{"type", kHostile[4]}, {"zone", "0"}}}});
  EXPECT_THAT(page, HasSubstr("<td>&lt;script&gt;alert(1)&lt;/script&gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<td>&#34;&gt;&lt;img src=x onerror=alert(2)&gt;</td>"));
  EXPECT_THAT(page, HasSubstr("<td>x&#39; onmouseover=&#39;alert(3)</td>"));
  // Text that already looks like an entity is escaped again: &amp; in the label becomes &amp;amp;
  // in the page. A browser then shows the label exactly as the kernel gave it, where leaving the
  // entity alone would show a bare ampersand.
  EXPECT_THAT(page, HasSubstr("<td>Tom &amp; Jerry &amp;amp; &amp;lt;b&amp;gt;</td>"));
  // Three invalid bytes become two replacement characters: ff and fe stand next to each other and
  // share one, and the cut-off c3 at the end gets its own. The valid text between them is kept.
  EXPECT_THAT(page, HasSubstr("<td>bad \xef\xbf\xbd utf8 \xef\xbf\xbd</td>"));
}

// A section appears only when there is something to show in it, and the "No hardware found"
// paragraph takes over when none does. The perf and RAPL series count as nothing to show: alone
// they give an empty page, and on the laptop they add no section beside thermal and power.
TEST(OverviewPageTest, LeavesOutTheSectionsOfAbsentHardware) {
  // Each case lists the exact sections expected, in page order. The pwm case shows that a chip's
  // name is not enough to open the hwmon section, while the last case shows that a cooling device
  // opens the thermal section even without a zone temperature.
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
    // The paragraph and the sections exclude each other in this table because no case passes an
    // error. With an error and no hardware the page has both an errors section and this paragraph,
    // which the roots test checks further down.
    if (c.sections.empty()) {
      EXPECT_THAT(page, HasSubstr("<p>No hardware found.")) << c.name;
    } else {
      EXPECT_THAT(page, Not(HasSubstr("No hardware found"))) << c.name;
    }
  }
}

// Runs single readings against their limits and compares the value's cell, whose class is crit for
// red, warn for amber and absent when the value is fine. Cases sit on or close to a boundary where
// the comparison could go wrong by one step.
TEST(OverviewPageTest, MarksValuesPastTheirLimits) {
  // A limit given as nullopt leaves its series out altogether, which is not the same input as a
  // limit of 0. Both have to end in an unmarked value, so the table has cases for each.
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
  // The minimum is always sent here, so a fan without one is written as a minimum of 0.
  const auto fan = [](double rpm, double min) {
    return std::vector<Series>{
        {"node_hwmon_fan_rpm", {{"chip", "c"}, {"sensor", "fan1"}}, rpm},
        {"node_hwmon_fan_min_rpm", {{"chip", "c"}, {"sensor", "fan1"}}, min}};
  };
  // For temperatures the limit itself already counts: 79.9 against a max of 80 is plain, 80 is
  // amber. At 100 both max and crit are reached and only the red class appears, so the stronger
  // mark wins. A fan works the other way round and is red below its minimum, 0 against 300. For
  // the watchdog, 5 s left of 30 is red and 16 s is not; the table leaves the exact threshold
  // between them open.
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
    // A substring search is enough, but a short cell such as a bare 2 or 3 could match elsewhere
    // on the page. The array, memory and watchdog cases therefore include neighbouring cells,
    // which tie the mark to the right column.
    EXPECT_THAT(Render(c.series), HasSubstr(c.cell)) << c.name;
  }
}

// A PCIe device is listed when its link trained below its maximum or it
// counted AER errors; a port without a lane up (an empty hot-plug slot) and
// an integrated device without a link speed are not.
TEST(OverviewPageTest, PcieSectionListsTheDevicesThatNeedALook) {
  // Builds the five series that describe one device: current and maximum speed in transfers per
  // second, current and maximum width in lanes, and the info series with its labels. All five
  // carry the same device address, which is what joins them into one row. A speed of 2.5e9 is
  // shown as 2.5 GT/s.
  const auto device = [](std::string address, double speed, double maxSpeed, double width,
                         double maxWidth, std::string name) {
    return std::vector<Series>{
        {"node_pcie_link_speed_transfers_per_second", {{"device", address}}, speed},
        {"node_pcie_link_max_speed_transfers_per_second", {{"device", address}}, maxSpeed},
        {"node_pcie_link_width_lanes", {{"device", address}}, width},
        {"node_pcie_link_max_width_lanes", {{"device", address}}, maxWidth},
        {"node_pcie_device_info",
         {{"class", "0x010802"},
          {"device", address},
          {"driver", "nvme"},
          {"name", name},
          {"slot", "7"}}}};
  };
  std::vector<Series> series;
  // In order: a link at its maximum, one that is slow, one that is narrow with 2 of 4 lanes, one
  // that is slow but has no lane up, and one at its maximum that gets AER errors below. The fourth
  // must stay off the list although 2.5e9 is less than 8e9, because a width of 0 means there is no
  // link to judge.
  for (const auto& part : {device("0000:01:00.0", 16e9, 16e9, 4, 4, "nvme0"),
                           device("0000:02:00.0", 2.5e9, 16e9, 4, 4, "nvme1"),
                           device("0000:03:00.0", 16e9, 16e9, 2, 4, "nvme2"),
                           device("0000:00:1d.0", 2.5e9, 8e9, 0, 4, ""),
                           device("0000:04:00.0", 8e9, 8e9, 4, 4, "eth0")}) {
    series.insert(series.end(), part.begin(), part.end());
  }
  // The three severities are separate series of one device and fill three cells of its row. 12
  // correctable errors are amber, 0 nonfatal ones are plain and 1 fatal one is red, so the mark
  // depends on the severity and not on the size of the count.
  series.push_back({"node_pcie_aer_errors_total",
                    {{"device", "0000:04:00.0"}, {"severity", "correctable"}},
                    12});
  series.push_back(
      {"node_pcie_aer_errors_total", {{"device", "0000:04:00.0"}, {"severity", "nonfatal"}}, 0});
  series.push_back(
      {"node_pcie_aer_errors_total", {{"device", "0000:04:00.0"}, {"severity", "fatal"}}, 1});
  // This device has no speed series at all, and both its widths are 0. It checks that a missing
  // speed is not taken for a speed below the maximum.
  series.push_back({"node_pcie_link_width_lanes", {{"device", "0000:00:02.0"}}, 0});
  series.push_back({"node_pcie_link_max_width_lanes", {{"device", "0000:00:02.0"}}, 0});
  series.push_back({"node_pcie_device_info", {{"device", "0000:00:02.0"}, {"name", "card0"}}});
  const std::string page = Render(series);
  EXPECT_EQ(testing::HtmlSectionIds(page), (std::vector<std::string>{"pcie"}));
  // Five devices come from the loop and one was added by hand, which makes 6. The 3 are the slow
  // link, the narrow link and the device with AER errors; the two link faults mark only the cell
  // that is below its maximum, as the next two rows show.
  EXPECT_THAT(page, HasSubstr("<p>6 PCI devices; 3 with a link below its maximum or AER errors:"));
  EXPECT_THAT(page, HasSubstr("<td>0000:02:00.0</td><td>nvme1</td><td>7</td><td>0x010802</td>"
                              "<td>nvme</td><td class=\"warn\">2.5 GT/s</td><td>16 GT/s</td>"
                              "<td>4</td><td>4</td>"));
  EXPECT_THAT(page, HasSubstr("<td>0000:03:00.0</td><td>nvme2</td><td>7</td><td>0x010802</td>"
                              "<td>nvme</td><td>16 GT/s</td><td>16 GT/s</td>"
                              "<td class=\"warn\">2</td><td>4</td>"));
  EXPECT_THAT(page, HasSubstr("<td>0000:04:00.0</td><td>eth0</td>"));
  EXPECT_THAT(page, HasSubstr("<td class=\"warn\">12</td><td>0</td><td class=\"crit\">1</td>"));
  // Looks for the address as a full table cell, since the page counts these devices in its
  // sentence but must not give them a row.
  for (const std::string quiet : {"0000:01:00.0", "0000:00:1d.0", "0000:00:02.0"}) {
    EXPECT_THAT(page, Not(HasSubstr("<td>" + quiet + "</td>"))) << quiet;
  }

  // With a healthy device the section stays and says so in one sentence, without a table. That
  // keeps "looked at and fine" apart from "no PCI devices found", where there would be no section.
  const std::string healthy = Render(device("0000:01:00.0", 16e9, 16e9, 4, 4, "nvme0"));
  EXPECT_THAT(healthy,
              HasSubstr("<p>1 PCI devices, every link at its maximum, no AER errors.</p>"));
  EXPECT_THAT(healthy, Not(HasSubstr("<table>")));
}

// Per-core counters are folded into one row per package, and per-CPU frequencies into a single
// row. Package 0 has only zeros and must stay unmarked; package 1 has both package and core
// throttling.
TEST(OverviewPageTest, CpuSectionShowsThrottlingPerPackage) {
  std::vector<Series> series = {
      {"node_cpu_package_throttles_total", {{"package", "0"}}, 0},
      {"node_cpu_package_throttle_seconds_total", {{"package", "0"}}, 0},
      {"node_cpu_package_throttles_total", {{"package", "1"}}, 42},
      {"node_cpu_package_throttle_seconds_total", {{"package", "1"}}, 63.5},
      {"node_cpu_frequency_hertz", {{"cpu", "0"}}, 1.2e9},
      {"node_cpu_frequency_hertz", {{"cpu", "1"}}, 3.4e9},
      {"node_cpu_frequency_max_hertz", {{"cpu", "0"}}, 3.7e9},
  };
  // Core numbers start again at 0 in each package, so a core is known only by the pair of both
  // labels. Package 1 has three cores, of which cores 0 and 2 throttled: that gives 2 throttled
  // cores, 5 + 7 = 12 events and 1.25 + 2 = 3.25 seconds. Adding by core number alone would mix
  // the two packages.
  for (const auto& [package, core, count, seconds] :
       std::vector<std::tuple<std::string, std::string, double, double>>{{"0", "0", 0, 0},
                                                                         {"0", "1", 0, 0},
                                                                         {"1", "0", 5, 1.25},
                                                                         {"1", "1", 0, 0},
                                                                         {"1", "2", 7, 2}}) {
    series.push_back(
        {"node_cpu_core_throttles_total", {{"core", core}, {"package", package}}, count});
    series.push_back(
        {"node_cpu_core_throttle_seconds_total", {{"core", core}, {"package", package}}, seconds});
  }
  const std::string page = Render(series);
  EXPECT_EQ(testing::HtmlSectionIds(page), (std::vector<std::string>{"cpu"}));
  // The unmarked row has no id, while the row of package 1 below has one. Ids are given to marked
  // rows only, as link targets for the summary.
  EXPECT_THAT(page, HasSubstr("<tr><td>0</td><td>0</td><td>0 s</td><td>2</td><td>0</td><td>0</td>"
                              "<td>0 s</td></tr>"));
  EXPECT_THAT(
      page, HasSubstr("<tr id=\"cpu-package_1\"><td>1</td><td class=\"warn\">42</td><td>63.5 s</td>"
                      "<td>3</td><td class=\"warn\">2</td><td>12</td><td>3.25 s</td>"
                      "</tr>"));
  // The frequency row counts the 2 CPUs that report a current frequency, then shows the lowest and
  // the highest of them and the maximum. Only CPU 0 has a maximum series here, so the figure must
  // not depend on each CPU having one.
  EXPECT_THAT(page, HasSubstr("<tr><td>2</td><td>1200 MHz</td><td>3400 MHz</td><td>3700 MHz</td>"
                              "</tr>"));
}

// The names go in sorted as plain strings, where temp10 comes before temp2, and must come out
// sorted by number. The same holds for md10 and md2, so the rule is not special to sensors.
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

// The memory slots: each slot of the inventory with the EDAC DIMM whose
// label is its locator (or its bank locator and locator, as drivers that
// label from the firmware write it); DIMMs no slot names follow.
TEST(OverviewPageTest, ShowsMemorySlotsWithTheirDimmsErrors) {
  // One slot of the memory inventory. A size of 0 stands for an empty slot: its size cell reads
  // "empty" and its description leaves out the 3200 MT/s that the filled slots show.
  const auto slot = [](std::string handle, std::string locator, double size) {
    return std::vector<Series>{
        {"node_memory_device_info",
         {{"bank_locator", "NODE 1"},
          {"configured_speed", size > 0 ? "3200" : ""},
          {"handle", handle},
          {"locator", locator},
          {"manufacturer", "Samsung"},
          {"part_number", "M393A2K43DB3-CWE"},
          {"type", "DDR4"}}},
        {"node_memory_device_size_bytes",
         {{"bank_locator", "NODE 1"}, {"handle", handle}, {"locator", locator}},
         size}};
  };
  // One EDAC DIMM with its info, error counts and size. The four series share the same labels, and
  // the controller and dimm labels together give the name on the page, such as mc0/dimm0.
  const auto dimm = [](std::string name, std::string label, double ce, double ue) {
    const std::vector<metrics::LabelPair> labels = {
        {"controller", "0"}, {"dimm", name}, {"label", label}, {"location", "channel 0 slot 0"}};
    return std::vector<Series>{{"node_edac_dimm_info", labels},
                               {"node_edac_dimm_correctable_errors_total", labels, ce},
                               {"node_edac_dimm_uncorrectable_errors_total", labels, ue},
                               {"node_edac_dimm_size_bytes", labels, 17179869184}};
  };
  std::vector<Series> series;
  // Three slots against three DIMMs, one for each way of matching. "NODE 1 DIMM_A1" matches by
  // bank locator and locator, "DIMM_B1" by locator alone, and the third label matches no slot.
  // DIMM_A2 is left without a DIMM. Of the sizes, 17179869184 bytes is 16 times 2^30, hence 16.00
  // GiB.
  for (auto part :
       {slot("0x1100", "DIMM_A1", 17179869184), slot("0x1101", "DIMM_A2", 0),
        slot("0x1102", "DIMM_B1", 17179869184), dimm("dimm0", "NODE 1 DIMM_A1", 12, 0),
        dimm("dimm1", "DIMM_B1", 0, 3), dimm("dimm2", "CPU_SrcID#0_Ha#0_Chan#2_DIMM#0", 0, 0)}) {
    series.insert(series.end(), part.begin(), part.end());
  }
  const std::string page = Render(series);
  const std::string dim = "<br><span class=\"dim\">";
  // The order matters as much as the cells: slots come in inventory order, each with its own
  // DIMM's counts, and the unmatched DIMM follows last. An empty slot shows dashes in place of
  // error counts, because a 0 would claim that something was measured there.
  EXPECT_TRUE(testing::ContainsInOrder(
      page,
      {"<td>DIMM_A1" + dim +
           "NODE 1</span></td><td>16.00 GiB</td>"
           "<td>DDR4 3200 MT/s Samsung M393A2K43DB3-CWE</td><td>mc0/dimm0" +
           dim + "channel 0 slot 0</span></td><td class=\"warn\">12</td><td>0</td>",
       "<td>DIMM_A2" + dim +
           "NODE 1</span></td><td>empty</td>"
           "<td>DDR4 Samsung M393A2K43DB3-CWE</td><td>&ndash;</td><td>&ndash;</td><td>&ndash;</td>",
       "<td>DIMM_B1" + dim,
       "<td>mc0/dimm1" + dim + "channel 0 slot 0</span></td><td>0</td><td class=\"crit\">3</td>",
       "<td>CPU_SrcID#0_Ha#0_Chan#2_DIMM#0" + dim +
           "EDAC label</span></td><td>16.00 GiB</td>"
           "<td>&ndash;</td><td>mc0/dimm2"}))
      << page;
  // EDAC alone, without the inventory, still lists the DIMMs.
  const std::string edacOnly = Render(dimm("rank1", "", 1, 0));
  // Without an inventory the type column has nothing to show and holds a dash, but the size still
  // comes from EDAC and the single correctable error is still amber.
  EXPECT_THAT(edacOnly, HasSubstr("<td>&ndash;" + dim +
                                  "EDAC label</span></td><td>16.00 GiB</td>"
                                  "<td>&ndash;</td><td>mc0/rank1" +
                                  dim + "channel 0 slot 0</span></td><td class=\"warn\">1</td>"));
  EXPECT_THAT(testing::HtmlSectionIds(edacOnly), ::testing::Contains("dimms"));
}

// A failed check must not hide the hardware that was read, so the page carries both, with the
// errors first. The quotes inside the message are escaped like any other text.
TEST(OverviewPageTest, ListsFailedChecksAboveTheHardware) {
  const std::string page =
      Render({{"node_nvme_info", {{"device", "nvme0"}, {"state", "live"}}}},
             {"collected metric \"node_hwmon_temp_celsius\" was collected before"});
  EXPECT_EQ(testing::HtmlSectionIds(page), (std::vector<std::string>{"errors", "nvme"}));
  EXPECT_THAT(page, HasSubstr("<li>collected metric &#34;node_hwmon_temp_celsius&#34; was "
                              "collected before</li>"));
}

// One drive's health series, as the nvme_health collector serves them.
std::vector<Series> NvmeDrive(const std::string& device, double up, double warning, double spare,
                              double threshold, double used, double mediaErrors) {
  // Shared by all the series except the two temperatures, which carry a sensor label as well.
  // Spare, threshold and wear are passed as ratios, so 0.05 here is 5 % on the page.
  const std::vector<metrics::LabelPair> labels = {{"device", device}};
  // The two temperatures differ on purpose. The expected rows show 36.85 °C and not 50 °C, which
  // proves that the numbered sensor is not mistaken for the composite one. The 12 error log
  // entries are the same for each drive and stay unmarked in all the expected rows.
  return {{"node_nvme_health_up", labels, up},
          {"node_nvme_critical_warning", labels, warning},
          {"node_nvme_temperature_celsius", {{"device", device}, {"sensor", ""}}, 36.85},
          {"node_nvme_temperature_celsius", {{"device", device}, {"sensor", "1"}}, 50},
          {"node_nvme_available_spare_ratio", labels, spare},
          {"node_nvme_available_spare_threshold_ratio", labels, threshold},
          {"node_nvme_percentage_used_ratio", labels, used},
          {"node_nvme_media_errors_total", labels, mediaErrors},
          {"node_nvme_error_log_entries_total", labels, 12}};
}

// A row per drive: the composite temperature, spare and wear as percent;
// a spare below its threshold, wear past 100 %, a critical warning red; a
// spare near its threshold, wear past 90 %, media errors and a log that
// could not be read amber.
TEST(OverviewPageTest, NvmeHealthMarksTheDrivesThatNeedALook) {
  // Each case compares a full row, so a mark in the wrong column fails too. For nvme1 the spare of
  // 5 % is below the 10 % threshold and red, while for nvme2 15 % is still above it but close
  // enough to be amber. Wear of 95 % is amber and 112 % is red. For nvme3 the failed read is
  // amber, yet the older values stay visible and keep their own marks.
  const struct {
    std::string name;
    std::vector<Series> series;
    std::string row;
  } cases[] = {
      {"healthy", NvmeDrive("nvme0", 1, 0, 1, 0.1, 0.03, 0),
       "<tr><td>nvme0</td><td>read</td><td>0</td><td>36.85 °C</td><td>100 %</td><td>10 %</td>"
       "<td>3 %</td><td>0</td><td>12</td></tr>"},
      {"spare below threshold, reliability bit", NvmeDrive("nvme1", 1, 4, 0.05, 0.1, 0.5, 0),
       "<tr id=\"nvme-health-nvme1\"><td>nvme1</td><td>read</td><td class=\"crit\">4</td><td>36.85 "
       "°C</td>"
       "<td class=\"crit\">5 %</td><td>10 %</td><td>50 %</td><td>0</td><td>12</td></tr>"},
      {"spare near threshold, worn, media errors", NvmeDrive("nvme2", 1, 0, 0.15, 0.1, 0.95, 3),
       "<tr id=\"nvme-health-nvme2\"><td>nvme2</td><td>read</td><td>0</td><td>36.85 °C</td><td "
       "class=\"warn\">15 %</td>"
       "<td>10 %</td><td class=\"warn\">95 %</td><td class=\"warn\">3</td><td>12</td></tr>"},
      {"past its rated life, not read", NvmeDrive("nvme3", 0, 0, 1, 0.1, 1.12, 0),
       "<tr id=\"nvme-health-nvme3\"><td>nvme3</td><td class=\"warn\">not read: last "
       "reading</td><td>0</td>"
       "<td>36.85 °C</td><td>100 %</td><td>10 %</td><td class=\"crit\">112 %</td><td>0</td>"
       "<td>12</td></tr>"},
  };
  for (const auto& c : cases) {
    const std::string page = Render(c.series);
    // Health readings alone open only the nvme-health section. The nvme section needs the info
    // series, which these drives lack.
    EXPECT_EQ(testing::HtmlSectionIds(page), std::vector<std::string>{"nvme-health"}) << c.name;
    EXPECT_THAT(page, HasSubstr(c.row)) << c.name << "\n" << page;
  }
  // A drive that was never read has only health_up: a row of dashes.
  EXPECT_THAT(Render({{"node_nvme_health_up", {{"device", "nvme9"}}, 0}}),
              HasSubstr("<tr id=\"nvme-health-nvme9\"><td>nvme9</td><td class=\"warn\">not read: "
                        "last reading</td>"
                        "<td>&ndash;</td>"));
  // Drive names are kernel text.
  for (const std::string& text : kHostile) {
    // The device name ends up in a cell and can also become part of a row id, so it has to come
    // out clean in both places.
    const std::string page = Render(NvmeDrive(text, 1, 0, 1, 0.1, 0.03, 0));
    EXPECT_TRUE(IsValidUtf8(page)) << text;
    EXPECT_THAT(page, Not(HasSubstr("<script"))) << text;
    EXPECT_THAT(page, Not(HasSubstr("<img"))) << text;
  }
}

// The faults of a broken server, one or more in every section that marks:
// red and amber in several tables, two chips whose names differ only in
// bytes an anchor cannot hold, and a collection error.
std::vector<Series> BrokenServer() {
  // Eight rows here are red: temp1 of coretemp, the two fans, the intrusion alarm, the battery,
  // md1, nvme1 and the watchdog. Three are amber: temp2, the correctable memory errors and the
  // throttled package. md2 and nvme0 are healthy on purpose, to show that a good row beside a bad
  // one gets neither a mark nor an id. Changing a value here changes the counts that the summary
  // test expects.
  return {
      {"node_hwmon_chip_names", {{"chip", "platform_coretemp_0"}, {"chip_name", "coretemp"}}},
      {"node_hwmon_sensor_label",
       {{"chip", "platform_coretemp_0"}, {"label", "Package id 0"}, {"sensor", "temp1"}}},
      {"node_hwmon_temp_celsius", {{"chip", "platform_coretemp_0"}, {"sensor", "temp1"}}, 101},
      {"node_hwmon_temp_crit_celsius", {{"chip", "platform_coretemp_0"}, {"sensor", "temp1"}}, 100},
      {"node_hwmon_temp_celsius", {{"chip", "platform_coretemp_0"}, {"sensor", "temp2"}}, 85},
      {"node_hwmon_temp_max_celsius", {{"chip", "platform_coretemp_0"}, {"sensor", "temp2"}}, 80},
      {"node_hwmon_fan_rpm", {{"chip", "a b"}, {"sensor", "fan1"}}, 0},
      {"node_hwmon_fan_min_rpm", {{"chip", "a b"}, {"sensor", "fan1"}}, 300},
      {"node_hwmon_fan_rpm", {{"chip", "a\"b"}, {"sensor", "fan1"}}, 0},
      {"node_hwmon_fan_min_rpm", {{"chip", "a\"b"}, {"sensor", "fan1"}}, 300},
      {"node_hwmon_intrusion_alarm", {{"chip", "a b"}, {"sensor", "intrusion0"}}, 1},
      {"node_md_disks_required", {{"device", "md1"}}, 2},
      {"node_md_disks", {{"device", "md1"}, {"state", "active"}}, 1},
      {"node_md_degraded", {{"device", "md1"}}, 1},
      {"node_md_disks_required", {{"device", "md2"}}, 2},
      {"node_md_disks", {{"device", "md2"}, {"state", "active"}}, 2},
      {"node_edac_correctable_errors_total", {{"controller", "0"}}, 5},
      {"node_edac_uncorrectable_errors_total", {{"controller", "0"}}, 0},
      {"node_nvme_info", {{"device", "nvme0"}, {"state", "live"}}},
      {"node_nvme_info", {{"device", "nvme1"}, {"state", "dead"}}},
      {"node_watchdog_timeout_seconds", {{"name", "watchdog0"}}, 30},
      {"node_watchdog_timeleft_seconds", {{"name", "watchdog0"}}, 2},
      {"node_power_supply_info", {{"health", "Overheat"}, {"power_supply", "BAT0"}}},
      {"node_cpu_package_throttles_total", {{"package", "0"}}, 4},
  };
}

// One error, used both with the broken server, where it adds a ninth red entry to the summary, and
// on a page without hardware.
const std::vector<std::string> kBrokenErrors = {
    "collected metric \"node_hwmon_temp_celsius\" was collected before"};

// Whether a row marks a value red or amber.
bool Marked(const std::string& row) {
  // Searches for the class attribute with its quotes, not for the bare words, so a sensor or label
  // that happens to contain "crit" does not count as a mark. Label text cannot imitate the
  // attribute, as its quotes are escaped.
  return row.find("class=\"crit\"") != std::string::npos ||
         row.find("class=\"warn\"") != std::string::npos;
}

// The page leads with the host's name (escaped), the time of the reading
// in UTC, and the service; the title names the host first.
TEST(OverviewPageTest, LeadsWithTheHostAndTheTimeOfTheReading) {
  const std::string page = Render({{"node_nvme_info", {{"device", "nvme0"}, {"state", "live"}}}});
  EXPECT_THAT(page, HasSubstr("<title>db-07.example &ndash; quillmon hardware overview</title>"));
  // Pins the order at the top of the page: host, time, navigation, summary, then the first
  // section. The time appears twice, once in the machine-readable attribute and once as text for
  // the reader, and both must show the same UTC second.
  EXPECT_TRUE(testing::ContainsInOrder(
      page, {"<h1>db-07.example <span class=\"dim\">&ndash; quillmon hardware overview</span></h1>",
             "Read at <time datetime=\"2027-01-04T09:25:16Z\">2027-01-04 09:25:16 UTC</time>",
             "<nav><a href=\"/\">Home</a></nav>", "<div class=\"summary\" id=\"problems\">",
             "<section id=\"nvme\">"}))
      << page;

  for (const std::string& text : kHostile) {
    // An empty gathering is enough, because the host name comes from the reading and not from the
    // metrics. Only the name is replaced; the time stays fixed.
    const std::string hostile = RenderOverview(Gathered({}), kSettings, {text, kReading.time});
    EXPECT_TRUE(IsValidUtf8(hostile)) << text;
    EXPECT_THAT(hostile, Not(HasSubstr("<script"))) << text;
    EXPECT_THAT(hostile, Not(HasSubstr("<img"))) << text;
    // Uses the page's escaping function for the expected text instead of spelling out each form.
    // The exact forms are already pinned in the table cells of the first test.
    EXPECT_THAT(hostile, HasSubstr("<h1>" + http::HtmlText(text) + " <span")) << text;
  }
  EXPECT_THAT(RenderOverview(Gathered({}), kSettings, {"", kReading.time}),
              HasSubstr("<h1>unknown host <span"));
}

// The summary lists every row marked red or amber, red first, each with a
// link to its row: every marked row has an id, every id is linked once,
// and nothing else is.
TEST(OverviewPageTest, SummaryLinksEveryRedAndAmberRow) {
  const std::string page = Render(BrokenServer(), kBrokenErrors);
  // The inner search finds the summary block and the outer one its closing tag. If there is no
  // summary, the inner search gives npos, the outer search starting there also fails, and the
  // assertion stops the test before the text is cut.
  const auto summaryEnd = page.find("</div>", page.find("id=\"problems\""));
  ASSERT_NE(summaryEnd, std::string::npos) << page;
  const std::string summary = page.substr(0, summaryEnd);
  // Collects only links to places within the page. The text before the summary is included in the
  // cut, but the navigation link points to "/" and so does not match.
  const std::vector<std::string> links = testing::HtmlValuesAfter(summary, "<a href=\"#");

  std::vector<std::string> markedRows;
  for (const std::string& row : testing::HtmlRows(page)) {
    const auto ids = testing::HtmlValuesAfter(row, "<tr id=\"");
    if (Marked(row)) {
      // This has to stop the test, not just record a failure, because the next line takes the
      // first id and would read from an empty vector.
      ASSERT_EQ(ids.size(), 1u) << "a marked row without an id: " << row;
      markedRows.push_back(ids.front());
    } else {
      EXPECT_TRUE(ids.empty()) << "an unmarked row with an id: " << row;
    }
  }
  std::vector<std::string> expected = markedRows;
  // The collection errors are linked as a whole section and have no table row, so the loop above
  // cannot find them.
  expected.push_back("errors");
  std::vector<std::string> sortedLinks = links;
  // Summary and page use different orders, red first against page order, so both lists are sorted
  // before comparing. Comparing them as full lists rather than as sets also catches a row that is
  // linked twice.
  std::ranges::sort(sortedLinks);
  std::ranges::sort(expected);
  EXPECT_EQ(sortedLinks, expected) << summary;
  // Ids of letters, digits, '-', '_' and '.', unique on the page.
  std::vector<std::string> ids = testing::HtmlValuesAfter(page, " id=\"");
  // Ids are built from kernel names, which can hold characters that do not work in a link
  // fragment. The chips "a b" and a"b both turn into a_b, so cleaning the names alone is not
  // enough to keep the ids apart.
  for (const std::string& id : ids) {
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                   "0123456789-_."),
              std::string::npos)
        << id;
  }
  std::ranges::sort(ids);
  // After sorting, equal ids stand next to each other, so one pass over neighbours finds a
  // duplicate. The second a_b fan passes because it gets the suffix -2; without it, its link would
  // jump to the first chip's row.
  EXPECT_EQ(std::ranges::adjacent_find(ids), ids.end()) << page;

  // Eight red rows and the errors entry make 9, and the amber rows are temp2, the memory
  // controller and the CPU package. md1 counts once although both its disk count and its degraded
  // flag are wrong, since the summary counts rows and not cells.
  EXPECT_THAT(summary, HasSubstr("<p>9 red, 3 amber:</p>"));
  // Red before amber, each in page order.
  EXPECT_TRUE(testing::ContainsInOrder(
      summary,
      {"<li class=\"crit\"><a href=\"#errors\">Collection errors: 1 of the samples",
       "<li class=\"crit\"><a href=\"#hwmon-a_b-fan1\">Hardware monitors › a b › Fans "
       "› fan1: Value 0 rpm, below Min 300 rpm</a></li>",
       "<li class=\"crit\"><a href=\"#hwmon-a_b-intrusion0_intrusion_alarm\">",
       "<li class=\"crit\"><a href=\"#hwmon-a_b-fan1-2\">Hardware monitors › a&#34;b › Fans",
       "<li class=\"crit\"><a href=\"#hwmon-platform_coretemp_0-temp1_Package_id_0\">Hardware "
       "monitors › platform_coretemp_0 › Temperatures › temp1 Package id 0: Value 101 °C, at or "
       "above Crit 100 °C</a></li>",
       "<li class=\"crit\"><a href=\"#power-BAT0\">Power supplies › BAT0: Health Overheat",
       "<li class=\"crit\"><a href=\"#md-md1\">RAID arrays › md1: Active disks 1, "
       "Degraded 1</a></li>",
       "<li class=\"crit\"><a href=\"#nvme-nvme1\">NVMe controllers › nvme1: State dead",
       "<li class=\"crit\"><a href=\"#watchdog-watchdog0\">",
       "<li class=\"warn\"><a href=\"#hwmon-platform_coretemp_0-temp2\">Hardware monitors › "
       "platform_coretemp_0 › Temperatures › temp2: Value 85 °C, at or above Max 80 °C</a></li>",
       "<li class=\"warn\"><a href=\"#edac-mc-mc0\">",
       "<li class=\"warn\"><a href=\"#cpu-package_0\">"}))
      << summary;
  EXPECT_THAT(page, HasSubstr("<tr id=\"md-md1\"><td>md1</td>"));
  EXPECT_THAT(page, Not(HasSubstr("<tr id=\"md-md2\"")));
}

// With hardware present and nothing marked, the summary says so in words instead of being left
// out, so a reader can tell a good result from a summary that is missing. No row gets an id then,
// as there is nothing to link to.
TEST(OverviewPageTest, SummarySaysSoWhenNothingIsMarked) {
  const std::string page = Render({{"node_nvme_info", {{"device", "nvme0"}, {"state", "live"}}},
                                   {"node_md_disks_required", {{"device", "md2"}}, 2},
                                   {"node_md_disks", {{"device", "md2"}, {"state", "active"}}, 2}});
  EXPECT_THAT(page, HasSubstr("<p class=\"ok\">No problems: nothing is marked red or amber.</p>"));
  EXPECT_TRUE(testing::HtmlValuesAfter(page, "<tr id=\"").empty()) << page;
}

// Limits that drivers report for "not set" are shown as absent and mark
// nothing: the nvme driver's 0xFFFF K, and a driver's long at its maximum.
TEST(OverviewPageTest, ShowsTheKernelsNoLimitValuesAsAbsent) {
  // Builds one reading and its limits for a given kind of sensor, with names put together like the
  // kernel's elements: kind "temp", element "max" and unit "celsius" give
  // node_hwmon_temp_max_celsius.
  const auto sensor = [](std::string kind, std::string unit, double value,
                         std::vector<std::pair<std::string, double>> limits) {
    const std::vector<metrics::LabelPair> labels = {{"chip", "nvme_nvme0"}, {"sensor", kind + "1"}};
    std::vector<Series> series = {{"node_hwmon_" + kind + "_" + unit, labels, value}};
    for (const auto& [element, limit] : limits) {
      series.push_back({"node_hwmon_" + kind + "_" + element + "_" + unit, labels, limit});
    }
    return series;
  };
  // 65261.85 °C is 65535 K less 273.15. The other unset values are the largest 32-bit and 64-bit
  // longs, divided by 1000 for temperatures and voltages and by 1e6 for power. In the 2200 W case
  // the reading is above the cap of 2147.483647 W and still unmarked, which shows that an unset
  // limit is dropped before the comparison and not only hidden in the table. The last case keeps
  // 65261.85 as a limit, because the Kelvin value has no meaning for volts.
  const struct {
    std::string name;
    std::vector<Series> series;
    std::string row;
  } cases[] = {
      {"nvme over-temperature threshold not set",
       sensor("temp", "celsius", 38.85, {{"max", 65261.85}, {"crit", 84.85}}),
       "<td>38.85 °C</td><td>&ndash;</td><td>84.85 °C</td>"},
      {"a hot drive with no threshold set is marked by its critical limit only",
       sensor("temp", "celsius", 90, {{"max", 65261.85}, {"crit", 84.85}}),
       "<td class=\"crit\">90 °C</td><td>&ndash;</td><td>84.85 °C</td>"},
      {"a set threshold stays", sensor("temp", "celsius", 38.85, {{"max", 81.85}, {"crit", 84.85}}),
       "<td>38.85 °C</td><td>81.85 °C</td><td>84.85 °C</td>"},
      {"64-bit long maximum",
       sensor("temp", "celsius", 40, {{"max", 9223372036854775807.0 / 1000}, {"crit", 95}}),
       "<td>40 °C</td><td>&ndash;</td><td>95 °C</td>"},
      {"32-bit long maximum as a voltage",
       sensor("in", "volts", 1.2, {{"min", 0.9}, {"max", 2147483647.0 / 1000}}),
       "<td>1.2 V</td><td>0.9 V</td><td>&ndash;</td>"},
      {"long maximum as a power cap in microwatts",
       sensor("power", "watt", 120, {{"cap", 9223372036854775807.0 / 1e6}, {"crit", 300}}),
       "<td>120 W</td><td>&ndash;</td><td>&ndash;</td><td>300 W</td>"},
      {"2147.483647 W, the 32-bit maximum in microwatts",
       sensor("power", "watt", 2200, {{"cap", 2147483647.0 / 1e6}}),
       "<td>2200 W</td><td>&ndash;</td>"},
      {"a 65261.85 V limit is a voltage, not the Kelvin field",
       sensor("in", "volts", 1.2, {{"max", 65261.85}}),
       "<td>1.2 V</td><td>&ndash;</td><td>65261.85 V</td>"},
  };
  for (const auto& c : cases) {
    const std::string page = Render(c.series);
    EXPECT_THAT(page, HasSubstr(c.row)) << c.name << "\n" << page;
    EXPECT_THAT(page, Not(HasSubstr("65261.85 °C"))) << c.name;
  }
}

// Tests the decision directly, with values just beside each special one, which would be hard to
// see on a page. The element is passed without the node_hwmon_ prefix, and its ending tells which
// scale applies.
TEST(OverviewPageTest, KnowsTheUnsetLimitsOfEachUnit) {
  const struct {
    std::string_view element;
    double value;
    bool unset;
  } cases[] = {
      {"temp_max_celsius", 65261.85, true},
      {"temp_crit_celsius", 65261.85, true},
      {"temp_max_celsius", 65261.84, false},
      {"temp_max_celsius", 65535, false},
      {"temp_crit_celsius", 9223372036854775.807, true},
      {"temp_crit_celsius", 2147483.647, true},
      {"temp_crit_celsius", 2147483.646, false},
      {"in_max_volts", 2147483.647, true},
      {"in_max_volts", 65261.85, false},
      {"curr_crit_amps", 9223372036854775.807, true},
      {"power_cap_watt", 2147.483647, true},
      {"power_cap_watt", 2147.483, false},
      {"power_max_watt", 9223372036854.775807, true},
      {"fan_min_rpm", 2147483647, true},
      {"fan_min_rpm", 0, false},
      {"fan_min_rpm", 300, false},
  };
  // The divisor follows the unit: 2147483647 counts as unset in full for a fan, as 2147483.647 for
  // degrees, volts and amperes, and as 2147.483647 for watts. Near misses such as 65261.84 and
  // 2147483.646 are real limits. A fan minimum of 0 is not unset in this sense, although the page
  // does not mark a fan against it either.
  for (const auto& c : cases) {
    EXPECT_EQ(IsUnsetHwmonLimit(c.element, c.value), c.unset) << c.element << " " << c.value;
  }
}

// Without hardware the page says what it looked for, where (under the
// configured roots) and with which collector, and which collectors are off.
TEST(OverviewPageTest, NoHardwareNamesWhatItLookedAtAndTheRoots) {
  const std::string page = Render({});
  // The settings used here name no roots, so /sys and /proc are the defaults. Each line pairs a
  // path with the collector that reads it, which tells the reader both where to look and what to
  // switch on. Memory slots and CPU data have two sources each and list both.
  EXPECT_TRUE(testing::ContainsInOrder(
      page, {"No hardware found. The overview read under the sysfs root <code>/sys</code> and the "
             "procfs root <code>/proc</code>",
             "<li>DMI identity: <code>/sys/class/dmi/id</code> (dmi)</li>",
             "<li>hardware monitor chips: <code>/sys/class/hwmon</code> (hwmon)</li>",
             "<li>RAID arrays: <code>/proc/mdstat</code> (mdadm)</li>",
             "<li>memory slots: <code>/sys/firmware/dmi/entries</code> (memory_device), "
             "<code>/sys/devices/system/edac/mc</code> (edac)</li>",
             "<li>CPU throttling and frequencies: <code>/sys/devices/system/cpu</code> "
             "(thermal_throttle), <code>/sys/devices/system/cpu</code> (cpufreq)</li>"}))
      << page;
  EXPECT_THAT(page, Not(HasSubstr("Not looked for")));
  // With neither hardware nor errors there is nothing to judge, so the page has no summary; "No
  // problems" would be misleading here.
  EXPECT_THAT(page, Not(HasSubstr("id=\"problems\"")));

  // Other roots, one with a trailing slash and markup, and collectors off.
  OverviewSettings settings = kSettings;
  // Covers two things at once. The root is shown as configured, with its trailing slash, but the
  // paths built from it must not contain a double slash. Its angle brackets must be escaped in
  // both places.
  settings.sysfsRoot = "/host/<sys>/";
  settings.procfsRoot = "/host/proc";
  // Works on a copy, so the shared settings keep their full list for the other tests. Switching
  // off edac touches two places: the memory slots line loses its second source but stays, and the
  // memory controllers move to the list of things not looked for.
  std::erase(settings.collectors, "nvme_health");
  std::erase(settings.collectors, "hwmon");
  std::erase(settings.collectors, "edac");
  const std::string other = RenderOverview(Gathered({}), settings, kReading);
  EXPECT_TRUE(testing::ContainsInOrder(
      other, {"the sysfs root <code>/host/&lt;sys&gt;/</code> and the procfs root "
              "<code>/host/proc</code>",
              "<li>DMI identity: <code>/host/&lt;sys&gt;/class/dmi/id</code> (dmi)</li>",
              "<li>RAID arrays: <code>/host/proc/mdstat</code> (mdadm)</li>",
              "<li>memory slots: <code>/host/&lt;sys&gt;/firmware/dmi/entries</code> "
              "(memory_device)</li>",
              "<p>Not looked for, their collectors are off: hardware monitor chips (hwmon), "
              "memory controllers (EDAC) (edac), NVMe drive health (nvme_health).</p>"}))
      << other;
  EXPECT_THAT(other, Not(HasSubstr("<sys>")));

  // Failed checks without hardware: the errors and what was looked for.
  const std::string failed = Render({}, kBrokenErrors);
  // An errors section does not count as hardware, so the page still explains what it looked for
  // beneath the error.
  EXPECT_EQ(testing::HtmlSectionIds(failed), std::vector<std::string>{"errors"});
  EXPECT_THAT(failed, HasSubstr("No hardware found."));
}

// Numbers are shown with at most three decimals and no trailing zeros. This hides the noise of
// binary fractions, as in 84.85000000000001, and large values are written out without an exponent.
// A small negative value that rounds to nothing becomes "0" and not "-0", while -273.15 keeps its
// sign.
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
  // Sizes are divided by powers of 1024: 1159692288 / 1073741824 is about 1.08. Below 1024 the
  // value stays in whole bytes without decimals. A missing size becomes a dash, so it cannot be
  // confused with a size of 0.
  EXPECT_EQ(BytesCell(1159692288).html, "1.08 GiB");
  EXPECT_EQ(BytesCell(512).html, "512 B");
  EXPECT_EQ(BytesCell(std::nullopt).html, "&ndash;");
}

}  // namespace
}  // namespace quillmon::web
