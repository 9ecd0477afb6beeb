// The hardware overview of the real binary over fixture hardware trees (in a
// mount namespace of its own, so root only): over HTTP, and as headless
// Chromium renders it, with a screenshot of each kept in the build tree; and
// hostile kernel texts shown as text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/exporter_process.h"
#include "support/headless_chromium.h"
#include "support/html_sections.h"
#include "support/http_client.h"
#include "support/running_exporter.h"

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

  friend void PrintTo(const OverviewCase& c, std::ostream* os) { *os << c.name; }
};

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
};

// The trees of a case as one: copied into a temporary directory, the first
// tree's files winning where two have the same path.
std::string MergedTree(const std::vector<std::string>& trees, std::optional<FixtureTree>& dir) {
  if (trees.size() == 1) return trees.front();
  dir.emplace();
  for (const std::string& tree : trees) {
    fs::copy(tree, dir->Root(),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                 fs::copy_options::skip_existing);
  }
  return dir->Root();
}

class OverviewTest : public ::testing::TestWithParam<OverviewCase> {
 protected:
  void SetUp() override {
    if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
    exporter_.emplace(QUILLMON_BINARY,
                      OverFixture(MergedTree(GetParam().sys, merged_), GetParam().mdstat));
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
  EXPECT_THAT(dom, HasSubstr("<h1>quillmon \u2013 hardware overview</h1>")) << dom;
  EXPECT_EQ(HtmlSectionIds(dom), c.sections) << dom;
  for (const std::string& cells : c.cells) EXPECT_THAT(dom, HasSubstr(cells)) << dom;

  const auto png = ReadPngSize(screenshot);
  ASSERT_TRUE(png.has_value()) << "no screenshot at " << screenshot;
  EXPECT_EQ(png->width, 1024u);
  EXPECT_EQ(png->height, 1280u);
}

INSTANTIATE_TEST_SUITE_P(Trees, OverviewTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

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
