// The real binary over fixture hardware trees. Each tree is bind-mounted over
// /sys, and its mdstat shown as /proc/mdstat, in a mount namespace of the
// exporter's own; a scrape over HTTP must hold the series of every collector
// the tree feeds, with the tree's values, and promtool must accept the page.
// The large generated tree feeds every collector.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/large_tree.h"
#include "support/page_series.h"
#include "support/promtool.h"
#include "support/running_exporter.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

const std::string kFixtures = QUILLMON_FIXTURES_DIR;

struct FixtureCase {
  std::string name;
  std::string sys;     // shown at /sys; empty: the large generated tree
  std::string mdstat;  // shown at /proc/mdstat; empty: the host's /proc as it is
  // Whole lines the page must hold: at least one per collector the tree
  // feeds, with the fixture's values.
  std::vector<std::string> lines;
  // Metric families and how many samples each must have.
  std::vector<std::pair<std::string, std::size_t>> counts;

  friend void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }
};

// The software counters open on every machine; their values are the host's.
const std::vector<std::string> kPerfFamilies = {"node_perf_context_switches_total",
                                                "node_perf_page_faults_total"};

const FixtureCase kCases[] = {
    {"laptop",
     kFixtures + "/laptop/sys",
     "",
     {
         R"(node_thermal_zone_temp{type="acpitz",zone="0"} 27.8)",
         R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="1"} 45)",
         R"(node_cooling_device_max_state{name="2",type="intel_powerclamp"} 50)",
         R"(node_power_supply_online{power_supply="AC"} 1)",
         R"(node_power_supply_energy_watthour{power_supply="BAT0"} 41.342)",
         R"(node_power_supply_info{power_supply="AC",type="Mains"} 1)",
         R"(node_rapl_joules_total{index="0",path="/sys/class/powercap/intel-rapl:0:2",rapl_zone="dram"} 2345.678901)",
     },
     {}},
    {"server",
     kFixtures + "/server/sys",
     kFixtures + "/mdstat/raid1_bitmap.txt",
     {
         R"(node_dmi_info{bios_date="03/14/2024",bios_release="1.12",bios_vendor="Dell Inc.",bios_version="1.12.1",board_asset_tag="",board_name="0H3K7P",board_serial=".7XK2QF3.CNFCP0041600XY.",board_vendor="Dell Inc.",board_version="A03",chassis_asset_tag="RACK-B12-U07",chassis_serial="7XK2QF3",chassis_vendor="Dell Inc.",chassis_version="",product_family="PowerEdge",product_name="PowerEdge R650",product_serial="7XK2QF3",product_sku="SKU=0A66;ModelName=PowerEdge R650",product_uuid="4c4c4544-0058-4b10-8032-b7c04f514633",product_version="",system_vendor="Dell Inc."} 1)",
         R"(node_drm_gpu_busy_percent{card="card0"} 12)",
         R"(node_edac_correctable_errors_total{controller="0"} 3)",
         R"(node_edac_csrow_correctable_errors_total{controller="0",csrow="1"} 1)",
         R"(node_edac_uncorrectable_errors_total{controller="1"} 0)",
         R"(node_edac_dimm_correctable_errors_total{controller="0",dimm="dimm0",label="CPU_SrcID#0_MC#0_Chan#0_DIMM#0",location="channel 0 slot 0"} 2)",
         R"(node_edac_dimm_info{controller="1",dev_type="x4",dimm="dimm2",edac_mode="S4ECD4ED",label="CPU_SrcID#0_MC#1_Chan#1_DIMM#0",location="channel 1 slot 0",mem_type="Registered-DDR4"} 1)",
         R"(node_memory_device_info{bank_locator="Not Specified",configured_speed="3200",form_factor="DIMM",handle="0x1100",locator="A1",manufacturer="00AD00B300AD",part_number="HMA84GR7DJR4N-XN",type="DDR4"} 1)",
         R"(node_memory_device_size_bytes{bank_locator="Not Specified",handle="0x1101",locator="A2"} 0)",
         R"(node_memory_device_size_bytes{bank_locator="Not Specified",handle="0x1102",locator="A3"} 3.4359738368e+10)",
         R"(node_md_member_errors_total{device="md5",member="sdb2"} 7)",
         R"(node_md_mismatch_sectors{device="md4"} 0)",
         R"(node_md_blocks_synced{device="md5"} 2.674752e+08)",
         R"(node_md_state{device="md5",state="resync"} 1)",
         R"(node_md_raid_disks{device="md4"} 2)",
         R"(node_md_degraded{device="md5"} 0)",
         R"(node_nvme_info{device="nvme1",firmware_revision="GDC5602Q",model="Dell Ent NVMe PM1733a RI 3.84TB",serial="S6CRNA0T512346",state="live"} 1)",
         R"(node_watchdog_timeleft_seconds{name="watchdog0"} 27)",
     },
     {}},
    {"hwmon_desktop",
     kFixtures + "/hwmon-desktop/sys",
     "",
     {
         R"(node_hwmon_chip_names{chip="platform_coretemp_0",chip_name="coretemp"} 1)",
         R"(node_hwmon_chip_names{chip="platform_nct6775_656",chip_name="nct6798"} 1)",
         R"(node_hwmon_sensor_label{chip="platform_coretemp_0",label="Package id 0",sensor="temp1"} 1)",
         R"(node_hwmon_in_volts{chip="platform_nct6775_656",sensor="in1"} 1.832)",
         R"(node_hwmon_fan_rpm{chip="platform_nct6775_656",sensor="fan1"} 1054)",
         R"(node_hwmon_intrusion_alarm{chip="platform_nct6775_656",sensor="intrusion0"} 1)",
         R"(node_hwmon_temp_celsius{chip="nvme_nvme0",sensor="temp1"} 38.85)",
         R"(node_hwmon_freq_freq_mhz{chip="0000:02:00_0_0000:03:00_0",sensor="sclk"} 2575)",
         R"(node_hwmon_power_average_watt{chip="0000:02:00_0_0000:03:00_0",sensor="power1"} 32)",
     },
     {{"node_hwmon_chip_names", 5}}},
    {"large_generated_tree",
     "",
     "",
     {},
     {{"node_dmi_info", 1},
      {"node_drm_card_info", 8},
      {"node_edac_correctable_errors_total", 8},
      {"node_edac_csrow_correctable_errors_total", 8 * (16 + 1)},
      {"node_edac_dimm_correctable_errors_total", 8 * 16},
      {"node_edac_dimm_info", 8 * 16},
      {"node_hwmon_chip_names", 32},
      {"node_md_disks_required", 32},
      {"node_md_raid_disks", 32},
      // 27 members in each run of the tree's 8 array shapes, 6 of which have
      // redundancy.
      {"node_md_member_errors_total", 4 * 27},
      {"node_md_mismatch_sectors", 4 * 6},
      {"node_memory_device_info", 128},
      {"node_memory_device_size_bytes", 128},
      {"node_nvme_info", 16},
      {"node_power_supply_info", 4},
      {"node_rapl_joules_total", 16},
      {"node_thermal_zone_temp", 64},
      {"node_cooling_device_cur_state", 16},
      {"node_thermal_zone_trip_point_celsius", 64 + 32},
      {"node_cooling_device_transitions_total", 16},
      // The 12 devices that are not "Processor": 9 of 11 states, 3 of 4.
      {"node_cooling_device_state_seconds_total", 9 * 11 + 3 * 4},
      {"node_rapl_power_limit_watts", 16 + 4},
      {"node_rapl_time_window_seconds", 16 + 4},
      {"node_rapl_zone_enabled", 16},
      {"node_watchdog_info", 4},
      // 288 PCI functions: 40 with AER (27 of them root ports), 60 PCIe,
      // 4 of those integrated without a link speed; 128 CPUs in 2 packages
      // of 32 cores, 2 of them offline.
      {"node_pcie_device_info", 288},
      {"node_pcie_link_speed_transfers_per_second", 56},
      {"node_pcie_link_max_width_lanes", 60},
      {"node_pcie_aer_errors_total", 40 * 3},
      {"node_pcie_aer_rootport_errors_total", 27 * 3},
      {"node_cpu_core_throttles_total", 64},
      {"node_cpu_package_throttle_seconds_total", 2},
      {"node_cpu_frequency_hertz", 126},
      {"node_cpu_scaling_frequency_min_hertz", 126}}},
};

class FixtureScrapeTest : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureScrapeTest, ServesEveryCollectorOfTheTreeAndPromtoolAcceptsThePage) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  const FixtureCase& c = GetParam();
  std::string sys = c.sys;
  std::string mdstat = c.mdstat;
  if (sys.empty()) {
    const LargeTree* tree = LargeTree::Get();
    ASSERT_NE(tree, nullptr) << "the large tree could not be generated";
    sys = tree->Sys();
    mdstat = tree->Mdstat();
  }
  RunningExporter exporter(QUILLMON_BINARY, OverFixture(sys, mdstat));
  ASSERT_TRUE(exporter.Start());

  HttpClient client("127.0.0.1", exporter.Port());
  const auto page = client.Get("/metrics");
  ASSERT_TRUE(page.has_value()) << page.error().Message();
  ASSERT_EQ(page->status, 200u) << page->body;
  for (const std::string& line : c.lines) {
    EXPECT_THAT(page->body, HasSubstr("\n" + line + "\n")) << c.name;
  }
  for (const auto& [family, count] : c.counts) {
    EXPECT_EQ(SeriesOf(page->body, family).size(), count) << c.name << ": " << family;
  }
  for (const std::string& family : kPerfFamilies) {
    EXPECT_THAT(page->body, HasSubstr("\n" + FirstCpuSample(family))) << c.name;
  }
  const auto check = PromtoolCheckMetrics(page->body);
  EXPECT_EQ(check.exitStatus, 0) << check.output << "\n" << page->body;

  EXPECT_TRUE(exporter.Stop());
}

INSTANTIATE_TEST_SUITE_P(Trees, FixtureScrapeTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// Two hwmon chips with the same name give the same series twice: every
// scrape is answered 500, and the log tells why, once (the same error is
// logged at most once a minute; the rule itself is shown with a clock the
// test controls in the unit tests).
TEST(FixtureScrapeErrorTest, DuplicateSeriesAreAnswered500AndLoggedOnce) {
  if (!CanMountNamespaces()) GTEST_SKIP() << "mount namespaces need root";
  FixtureTree sys;
  for (const char* chip : {"hwmon0", "hwmon1"}) {
    sys.WriteFile(std::string("class/hwmon/") + chip + "/name", "acpitz\n");
    sys.WriteFile(std::string("class/hwmon/") + chip + "/temp1_input", "27800\n");
  }
  const ExporterConfig config;
  ExporterProcess exporter(config.Options(
      QUILLMON_BINARY, {}, {{.source = sys.Root(), .target = "/sys", .fsType = ""}}));
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();

  HttpClient client(address->host, address->port);
  for (int scrape = 0; scrape < 3; ++scrape) {
    const auto page = client.Get("/metrics");
    ASSERT_TRUE(page.has_value()) << page.error().Message();
    EXPECT_EQ(page->status, 500u);
    EXPECT_THAT(page->body, HasSubstr("was collected before with the same name and label values"));
  }
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0);

  const std::string log = config.Log();
  const std::string line = "]:  An error has occurred while serving metrics: ";
  const auto first = log.find(line);
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(first, log.rfind(line)) << "logged more than once:\n" << log;
  const auto lineStart = log.rfind('\n', first);
  EXPECT_EQ(log.substr(lineStart == std::string::npos ? 0 : lineStart + 1, 7), "[ERROR]");
  EXPECT_THAT(log.substr(first),
              HasSubstr("was collected before with the same name and label values"));
}

}  // namespace
}  // namespace quillmon::testing
