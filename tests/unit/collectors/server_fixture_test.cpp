// The DMI, DRM, NVMe and watchdog collectors over the checked-in tree of a
// rack server, laid out with the links and side entries real sysfs has.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/watchdog_collector.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "support/collecting_sink.h"
#include "support/promtool.h"

namespace quillmon::collectors {
namespace {

// The root that all four collectors are given in place of the live /sys. QUILLMON_FIXTURES_DIR has
// to come from the build as a string, because the path is put together here and not looked up at
// run time.
const std::string kServerSys = std::string(QUILLMON_FIXTURES_DIR) + "/server/sys";

// Builds a new registry with new collectors on each call, so the two tests share no collector
// state. The order of registration matters to the first test, whose expected lines come in this
// same order: DMI, DRM, NVMe, watchdog.
std::shared_ptr<metrics::Registry> ServerRegistry() {
  auto registry = metrics::NewRegistry();
  registry->Register(std::make_shared<DMICollector>(kServerSys));
  registry->Register(std::make_shared<DrmCollector>(kServerSys));
  registry->Register(std::make_shared<NVMeCollector>(kServerSys));
  registry->Register(std::make_shared<WatchdogCollector>(kServerSys));
  return registry;
}

TEST(ServerFixtureTest, CollectsTheExpectedSeries) {
  testing::CollectingSink sink;
  ServerRegistry()->Collect(sink);
  // ElementsAre wants exactly these lines in exactly this order, so a missing, extra or moved
  // series fails the test. The order is not alphabetical: vram comes before vis_vram, and each
  // watchdog's info line closes that device's group. The two watchdogs also differ on purpose in
  // what they expose: watchdog0 has a timeleft and no pretimeout, watchdog1 the reverse, so an
  // attribute one device lacks must yield no line, not a zero.
  EXPECT_THAT(
      sink.Lines(),
      ::testing::ElementsAre(
          R"(node_dmi_info{bios_date="03/14/2024",bios_release="1.12",bios_vendor="Dell Inc.",bios_version="1.12.1",board_asset_tag="",board_name="0H3K7P",board_serial=".7XK2QF3.CNFCP0041600XY.",board_vendor="Dell Inc.",board_version="A03",chassis_asset_tag="RACK-B12-U07",chassis_serial="7XK2QF3",chassis_vendor="Dell Inc.",chassis_version="",product_family="PowerEdge",product_name="PowerEdge R650",product_serial="7XK2QF3",product_sku="SKU=0A66;ModelName=PowerEdge R650",product_uuid="4c4c4544-0058-4b10-8032-b7c04f514633",product_version="",system_vendor="Dell Inc."} 1)",
          R"(node_drm_card_info{card="card0",memory_vendor="samsung",power_performance_level="auto",unique_id="1c8c41a1b4d7e0f3",vendor="amd"} 1)",
          R"(node_drm_gpu_busy_percent{card="card0"} 12)",
          R"(node_drm_memory_gtt_size_bytes{card="card0"} 34359738368)",
          R"(node_drm_memory_gtt_used_bytes{card="card0"} 16142336)",
          R"(node_drm_memory_vram_size_bytes{card="card0"} 34342961152)",
          R"(node_drm_memory_vram_used_bytes{card="card0"} 1159692288)",
          R"(node_drm_memory_vis_vram_size_bytes{card="card0"} 34342961152)",
          R"(node_drm_memory_vis_vram_used_bytes{card="card0"} 1159692288)",
          R"(node_nvme_info{device="nvme0",firmware_revision="GDC5602Q",model="Dell Ent NVMe PM1733a RI 3.84TB",serial="S6CRNA0T512345",state="live"} 1)",
          R"(node_nvme_info{device="nvme1",firmware_revision="GDC5602Q",model="Dell Ent NVMe PM1733a RI 3.84TB",serial="S6CRNA0T512346",state="live"} 1)",
          R"(node_watchdog_bootstatus{name="watchdog0"} 0)",
          R"(node_watchdog_fw_version{name="watchdog0"} 0)",
          R"(node_watchdog_nowayout{name="watchdog0"} 0)",
          R"(node_watchdog_timeleft_seconds{name="watchdog0"} 27)",
          R"(node_watchdog_timeout_seconds{name="watchdog0"} 30)",
          R"(node_watchdog_info{identity="iTCO_wdt",name="watchdog0",options="0x8180",pretimeout_governor="",state="active",status="0x8000"} 1)",
          R"(node_watchdog_bootstatus{name="watchdog1"} 0)",
          R"(node_watchdog_fw_version{name="watchdog1"} 0)",
          R"(node_watchdog_nowayout{name="watchdog1"} 0)",
          R"(node_watchdog_timeout_seconds{name="watchdog1"} 60)",
          R"(node_watchdog_pretimeout_seconds{name="watchdog1"} 0)",
          R"(node_watchdog_info{identity="Software Watchdog",name="watchdog1",options="0x8380",pretimeout_governor="noop",state="inactive",status="0x0"} 1)"));
}

TEST(ServerFixtureTest, ThePageIsAcceptedByPromtool) {
  const auto answer = metrics::Scrape(*ServerRegistry(), std::nullopt, std::nullopt);
  // Stops the test when the scrape fails, since an error body would only make the checks below
  // fail as well. The body is printed because it is the only hint at the cause.
  ASSERT_EQ(answer.status, 200) << answer.body;
  // One substring spans both header lines, so it also proves that TYPE directly follows HELP for
  // this metric.
  EXPECT_THAT(answer.body, ::testing::HasSubstr("# HELP node_nvme_info Non-numeric data from "
                                                "/sys/class/nvme/<device>, value is always 1.\n"
                                                "# TYPE node_nvme_info gauge\n"));
  // Passes the whole page to promtool, which judges the format across all four collectors
  // together, beyond the single header matched above.
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  EXPECT_EQ(check.exitStatus, 0) << check.output << "\n" << answer.body;
}

}  // namespace
}  // namespace quillmon::collectors
