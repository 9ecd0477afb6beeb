// The hardware overview of the real binary over fixture hardware trees (in a
// mount namespace of its own, so root only): over HTTP, and as headless
// Chromium renders it, with a screenshot of each kept in the build tree
// (the broken sample's is the README's, scripts/overview-screenshot.sh);
// the host and the summary of a broken tree; what it looked at over an
// empty one; and hostile kernel texts shown as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/exporter_process.h"
#include "support/headless_chromium.h"
#include "support/html_sections.h"
#include "support/http_client.h"
#include "support/running_exporter.h"
#include "util/host_name.h"

namespace quillmon::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kFixtures = QUILLMON_FIXTURES_DIR;

struct OverviewCase {
  std::string name;
  std::vector<std::string> sys;  // shown at /sys; several are merged into one tree
  std::string mdstat;            // empty: the host's /proc
  std::vector<std::string> sections;
  // Runs of table cells with the tree's values, as the page holds them and
  // as the browser's DOM shows them (no entities in them).
  std::vector<std::string> cells;
  // The summary's red and amber lines, in order, up to their first "›".
  std::vector<std::string> findings = {};
  // Files written over the merged tree, and an mdstat text in place of
  // `mdstat`: the faults of a broken machine.
  std::vector<std::pair<std::string, std::string>> faults = {};
  std::string mdstatText = {};

  friend void PrintTo(const OverviewCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kCoretemp = "devices/platform/coretemp.0/hwmon/hwmon2/";
const std::string kNct6798 = "devices/platform/nct6775.656/hwmon/hwmon3/";
const std::string kNvmeHwmon = "devices/pci0000:00/0000:00:1d.0/0000:04:00.0/nvme/nvme0/hwmon1/";

const OverviewCase kCases[] = {
    {"server",
     {kFixtures + "/server/sys"},
     kFixtures + "/mdstat/raid1_bitmap.txt",
     {"dmi", "md", "edac", "dimms", "nvme", "gpu", "watchdog"},
     {
         "<td>product_name</td><td>PowerEdge R650</td>",
         "<td>chassis_asset_tag</td><td>RACK-B12-U07</td>",
         "<td>md4</td><td>active</td><td>2</td><td>2</td><td>0</td><td>0</td><td>0</td>"
         "<td>976105472</td>",
         "<td>md5</td><td>resync</td><td>2</td><td>2</td><td>0</td><td>0</td><td>0</td>"
         "<td>976105472</td><td>267475200</td>",
         "<td>0</td><td class=\"warn\">3</td><td>0</td>",
         "<td>0</td><td>0</td><td class=\"warn\">2</td><td>0</td>",
         "<td>A1<br><span class=\"dim\">Not Specified</span></td><td>32.00 GiB</td>"
         "<td>DDR4 3200 MT/s 00AD00B300AD HMA84GR7DJR4N-XN</td>",
         "<td>A2<br><span class=\"dim\">Not Specified</span></td><td>empty</td>"
         "<td>Unknown</td>",
         "<td>CPU_SrcID#0_MC#0_Chan#0_DIMM#0<br><span class=\"dim\">EDAC label</span></td>"
         "<td>32.00 GiB</td>",
         "<td>mc0/dimm0<br><span class=\"dim\">channel 0 slot 0</span></td>"
         "<td class=\"warn\">2</td><td>0</td>",
         "<td>nvme1</td><td>Dell Ent NVMe PM1733a RI 3.84TB</td><td>S6CRNA0T512346</td>"
         "<td>GDC5602Q</td><td>live</td>",
         "<td>card0</td><td>amd</td><td>12 %</td><td>1.08 GiB</td><td>31.98 GiB</td>",
         "<td>watchdog0</td><td>iTCO_wdt</td><td>active</td><td>30 s</td><td>27 s</td>",
     }},
    {"laptop",
     {kFixtures + "/laptop/sys"},
     "",
     {"thermal", "power"},
     {
         "<td>0</td><td>acpitz</td><td>27.8 °C</td>",
         "<td>1</td><td>x86_pkg_temp</td><td>45 °C</td>",
         "<td>2</td><td>intel_powerclamp</td><td>-1</td><td>50</td>",
         "<td>AC</td><td>Mains</td>",
         "<td>BAT0</td><td>Battery</td><td>Discharging</td>",
         "<td>87 %</td><td>9.876 W</td><td>16.512 V</td>",
     }},
    {"hwmon_desktop",
     {kFixtures + "/hwmon-desktop/sys"},
     "",
     {"hwmon"},
     {
         "<h3>platform_coretemp_0 <span class=\"dim\">coretemp</span></h3>",
         "<td>temp1</td><td>Package id 0</td><td>42 °C</td><td>80 °C</td><td>100 °C</td>",
         "<td>temp1</td><td>Composite</td><td>38.85 °C</td><td>81.85 °C</td><td>84.85 °C</td>",
         "<td>fan1</td><td></td><td>1054 rpm</td><td>0 rpm</td>",
         "<td>in8</td><td></td><td>3.264 V</td><td>0 V</td><td>0 V</td>",
         "<td>power1</td><td>PPT</td><td>32 W</td><td>255 W</td>",
         "<td>intrusion0</td><td>intrusion_alarm</td><td class=\"crit\">1</td>",
     }},
    // All three in one tree: every section, in page order (the README's
    // screenshot is this case's).
    {"sample",
     {kFixtures + "/server/sys", kFixtures + "/hwmon-desktop/sys", kFixtures + "/laptop/sys"},
     kFixtures + "/mdstat/raid1_bitmap.txt",
     {"dmi", "hwmon", "thermal", "power", "md", "edac", "dimms", "nvme", "gpu", "watchdog"},
     {
         "<td>product_name</td><td>PowerEdge R650</td>",
         "<td>temp1</td><td>Package id 0</td><td>42 °C</td><td>80 °C</td><td>100 °C</td>",
         "<td>1</td><td>x86_pkg_temp</td><td>45 °C</td>",
         "<td>87 %</td><td>9.876 W</td><td>16.512 V</td>",
         "<td>md5</td><td>resync</td>",
         "<td>nvme0</td><td>Dell Ent NVMe PM1733a RI 3.84TB</td>",
         "<td>watchdog0</td><td>iTCO_wdt</td>",
     }},
    // The sample with a machine's faults: a package past its critical
    // temperature and a core past its max, a stopped fan, an NVMe drive
    // without an over-temperature threshold, a mirror that lost a disk, an
    // uncorrectable memory error, a dead NVMe controller and an overheated
    // battery.
    {"broken",
     {kFixtures + "/server/sys", kFixtures + "/hwmon-desktop/sys", kFixtures + "/laptop/sys"},
     "",
     {"dmi", "hwmon", "thermal", "power", "md", "edac", "dimms", "nvme", "gpu", "watchdog"},
     {
         "<tr id=\"hwmon-platform_coretemp_0-temp1_Package_id_0\"><td>temp1</td><td>Package id "
         "0</td><td class=\"crit\">101 °C</td><td>80 °C</td><td>100 °C</td></tr>",
         "<tr id=\"hwmon-platform_coretemp_0-temp5_Core_3\"><td>temp5</td><td>Core 3</td>"
         "<td class=\"warn\">85 °C</td>",
         "<td>temp1</td><td>Composite</td><td>38.85 °C</td>",
         "<tr id=\"hwmon-platform_nct6775_656-fan2\"><td>fan2</td>",
         "<tr id=\"md-md4\"><td>md4</td><td>active</td><td class=\"crit\">1</td><td>2</td>",
         "<tr id=\"nvme-nvme1\"><td>nvme1</td>",
         "<td class=\"crit\">dead</td>",
         "<tr id=\"power-BAT0\"><td>BAT0</td><td>Battery</td><td>Discharging</td>"
         "<td class=\"crit\">Overheat</td>",
     },
     {"<li class=\"crit\"><a href=\"#hwmon-platform_coretemp_0-temp1_Package_id_0\">Hardware "
      "monitors ",
      "<li class=\"crit\"><a href=\"#hwmon-platform_nct6775_656-fan2\">Hardware monitors ",
      "<li class=\"crit\"><a href=\"#power-BAT0\">Power supplies ",
      "<li class=\"crit\"><a href=\"#md-md4\">RAID arrays ",
      "<li class=\"crit\"><a href=\"#edac-mc-mc0\">Memory errors (EDAC) ",
      "<li class=\"crit\"><a href=\"#nvme-nvme1\">NVMe controllers ",
      "<li class=\"warn\"><a href=\"#hwmon-platform_coretemp_0-temp5_Core_3\">Hardware monitors "},
     {{kCoretemp + "temp1_input", "101000\n"},
      {kCoretemp + "temp5_input", "85000\n"},
      {kNct6798 + "fan2_input", "0\n"},
      {kNct6798 + "fan2_min", "300\n"},
      {kNvmeHwmon + "temp1_max", "65261850\n"},
      {"block/md4/md/degraded", "1\n"},
      {"block/md4/md/dev-nvme1n1p2/state", "faulty\n"},
      {"devices/system/edac/mc/mc0/ue_count", "1\n"},
      {"class/nvme/nvme1/state", "dead\n"},
      {"class/power_supply/BAT0/health", "Overheat\n"}},
     "Personalities : [raid1] \n"
     "md4 : active raid1 nvme1n1p2[1](F) nvme0n1p2[0]\n"
     "      976105472 blocks super 1.2 [2/1] [U_]\n"
     "      bitmap: 1/8 pages [4KB], 65536KB chunk\n\n"
     "md5 : active raid1 sdb2[1] sda2[0]\n"
     "      976105472 blocks super 1.2 [2/2] [UU]\n"
     "      bitmap: 3/8 pages [12KB], 65536KB chunk\n\n"
     "unused devices: <none>\n"},
};

// The trees of a case as one, with its faults: copied into a temporary
// directory, the first tree's files winning where two have the same path.
std::string MergedTree(const OverviewCase& c, std::optional<FixtureTree>& dir) {
  if (c.sys.size() == 1 && c.faults.empty()) return c.sys.front();
  dir.emplace();
  for (const std::string& tree : c.sys) {
    fs::copy(tree, dir->Root(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                 fs::copy_options::skip_existing);
  }
  for (const auto& [path, content] : c.faults) {
    // A fault changes what the tree holds; it adds no file of its own
    // making but the battery's health.
    EXPECT_TRUE(fs::exists(dir->Path(path)) || path.ends_with("/health")) << path;
    dir->WriteFile(path, content);
  }
  return dir->Root();
}

// The host's name as the page writes it.
std::string PageHostName() {
  const std::string host = HostName();
  return host.empty() ? "unknown host" : host;
}

class OverviewTest : public ::testing::TestWithParam<OverviewCase> {
 protected:
  void SetUp() override {
    if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
    std::string mdstat = GetParam().mdstat;
    if (!GetParam().mdstatText.empty()) {
      mdstatDir_.WriteFile("mdstat", GetParam().mdstatText);
      mdstat = mdstatDir_.Path("mdstat");
    }
    exporter_.emplace(QUILLMON_BINARY, OverFixture(MergedTree(GetParam(), merged_), mdstat));
    ASSERT_TRUE(exporter_->Start());
  }

  void TearDown() override {
    if (exporter_) {
      EXPECT_TRUE(exporter_->Stop());
    }
  }

  std::string Url() const {
    return "http://127.0.0.1:" + std::to_string(exporter_->Port()) + "/overview";
  }

  std::optional<FixtureTree> merged_;
  FixtureTree mdstatDir_;
  std::optional<RunningExporter> exporter_;
};

TEST_P(OverviewTest, ServesTheTreesHardwareAsHtml) {
  const OverviewCase& c = GetParam();
  HttpClient client("127.0.0.1", exporter_->Port());
  const auto page = client.Get("/overview");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  ASSERT_EQ(page->status, 200u) << page->body;
  EXPECT_EQ(page->Header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(HtmlSectionIds(page->body), c.sections) << page->body;
  for (const std::string& cells : c.cells) EXPECT_THAT(page->body, HasSubstr(cells));
  // The nvme driver's thresholds that are not set (0xFFFF K) show as absent.
  EXPECT_THAT(page->body, Not(HasSubstr("65261.85"))) << page->body;
  // Every red and amber row has its line in the summary, and every line
  // links to a row of the page.
  const auto rows = HtmlValuesAfter(page->body, "<tr id=\"");
  const auto links = HtmlValuesAfter(page->body, "<a href=\"#");
  EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()),
            std::set<std::string>(links.begin(), links.end()))
      << page->body;
  EXPECT_TRUE(ContainsInOrder(page->body, c.findings)) << page->body;
  // The metrics page of the same tree gathers without errors, and so the
  // overview lists none.
  EXPECT_EQ(client.Get("/metrics")->status, 200u);
  EXPECT_THAT(page->body, Not(HasSubstr("Collection errors")));

  const auto head = client.Head("/overview");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200u);
  EXPECT_EQ(head->body, "");
}

TEST_P(OverviewTest, ChromiumRendersItAndKeepsAScreenshot) {
  const HeadlessChromium chromium;
  if (!chromium.Available()) GTEST_SKIP() << "chromium is not installed";
  const OverviewCase& c = GetParam();
  fs::create_directories(QUILLMON_ARTIFACTS_DIR);
  const std::string screenshot =
      std::string(QUILLMON_ARTIFACTS_DIR) + "/overview-" + c.name + ".png";
  fs::remove(screenshot);

  const std::string dom =
      chromium.DumpDom(Url(), {"--screenshot=" + screenshot, "--window-size=1024,1280"});
  // "–" is the dash the page writes as &ndash;.
  EXPECT_THAT(dom, HasSubstr("<h1>" + PageHostName() +
                             " <span class=\"dim\">\u2013 quillmon hardware overview</span></h1>"))
      << dom;
  EXPECT_THAT(dom, HasSubstr("<p class=\"reading\">Read at <time datetime=\"")) << dom;
  EXPECT_TRUE(ContainsInOrder(dom, c.findings)) << dom;
  EXPECT_EQ(HtmlSectionIds(dom), c.sections) << dom;
  for (const std::string& cells : c.cells) EXPECT_THAT(dom, HasSubstr(cells)) << dom;

  const auto png = ReadPngSize(screenshot);
  ASSERT_TRUE(png.has_value()) << "no screenshot at " << screenshot;
  EXPECT_EQ(png->width, 1024u);
  EXPECT_EQ(png->height, 1280u);
}

INSTANTIATE_TEST_SUITE_P(Trees, OverviewTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Over a tree without hardware the page names the classes it looked at
// under the roots the exporter reads, and the collectors that are off.
TEST(OverviewNoHardwareTest, NamesWhatItLookedAtAndWhere) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  const FixtureTree tree;
  tree.MakeDir("class");
  RunningExporter exporter(QUILLMON_BINARY, OverFixture(tree.Root(), "", {"--no-collector.hwmon"}));
  ASSERT_TRUE(exporter.Start());
  HttpClient client("127.0.0.1", exporter.Port());
  const auto page = client.Get("/overview");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_EQ(HtmlSectionIds(page->body), std::vector<std::string>{}) << page->body;
  EXPECT_TRUE(ContainsInOrder(
      page->body,
      {"<h1>" + PageHostName() + " <span",
       "No hardware found. The overview read under the sysfs root <code>/sys</code> and the "
       "procfs root <code>/proc</code>",
       "<li>DMI identity: <code>/sys/class/dmi/id</code> (dmi)</li>",
       "<li>thermal zones and cooling devices: <code>/sys/class/thermal</code> (thermal_zone)</li>",
       "<li>RAID arrays: <code>/proc/mdstat</code> (mdadm)</li>",
       "<li>NVMe controllers: <code>/sys/class/nvme</code> (nvme)</li>",
       "Not looked for, their collectors are off: hardware monitor chips (hwmon), NVMe drive "
       "health (nvme_health)."}))
      << page->body;
  EXPECT_TRUE(exporter.Stop());
}

// A tree whose kernel texts try to inject markup: an NVMe model and a hwmon
// sensor label with a script, quotes, an ampersand and bytes that are not
// UTF-8.
TEST(OverviewHostileTextTest, ShowsKernelTextAsTextInTheBrowser) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  FixtureTree tree;
  tree.WriteFile("class/nvme/nvme0/model",
                 "<script>document.title='pwned'</script> \"Q\" & R\xff\n");
  tree.WriteFile("class/nvme/nvme0/serial", "S1\n");
  tree.WriteFile("class/nvme/nvme0/firmware_rev", "F1\n");
  tree.WriteFile("class/nvme/nvme0/state", "live\n");
  tree.WriteFile("class/hwmon/hwmon0/name", "evil\n");
  tree.WriteFile("class/hwmon/hwmon0/temp1_input", "40000\n");
  tree.WriteFile("class/hwmon/hwmon0/temp1_label", "<img src=x onerror=alert(1)> A&B \xfe\n");
  RunningExporter exporter(QUILLMON_BINARY, OverFixture(tree.Root()));
  ASSERT_TRUE(exporter.Start());

  HttpClient client("127.0.0.1", exporter.Port());
  const auto page = client.Get("/overview");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  EXPECT_THAT(page->body,
              HasSubstr("<td>&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt; "
                        "&#34;Q&#34; &amp; R\uFFFD</td>"));
  EXPECT_THAT(page->body, HasSubstr("<td>&lt;img src=x onerror=alert(1)&gt; A&amp;B \uFFFD</td>"));
  EXPECT_THAT(page->body, Not(HasSubstr("<script")));
  EXPECT_THAT(page->body, Not(HasSubstr("<img")));

  const HeadlessChromium chromium;
  if (chromium.Available()) {
    const std::string dom =
        chromium.DumpDom("http://127.0.0.1:" + std::to_string(exporter.Port()) + "/overview");
    // The browser made text of it: no element, no script run.
    EXPECT_THAT(dom, HasSubstr("<td>&lt;script&gt;document.title='pwned'&lt;/script&gt; \"Q\" "
                               "&amp; R\uFFFD</td>"))
        << dom;
    EXPECT_THAT(dom, Not(HasSubstr("<script"))) << dom;
    EXPECT_THAT(dom, Not(HasSubstr("<img"))) << dom;
    EXPECT_THAT(dom, Not(HasSubstr("pwned</title>"))) << dom;
  }
  EXPECT_TRUE(exporter.Stop());
}

}  // namespace
}  // namespace quillmon::testing
