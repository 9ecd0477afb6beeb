// The laptop fixture tree seen by the power supply, RAPL and thermal zone
// collectors together, as one scrape of the metrics page shows it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "metrics/exposition.h"
#include "support/collecting_sink.h"
#include "support/promtool.h"

namespace quillmon::collectors {
namespace {

// The macro must expand to a string literal, because it is joined to the rest by literal
// concatenation. The path also shows up in the RAPL "path" labels, so the expected lines are built
// from this constant.
const std::string kSys = QUILLMON_FIXTURES_DIR "/laptop/sys";

// The order of registration is the order of the output that the first test checks: power supplies,
// then RAPL, then thermal zones. Each call builds a fresh registry with new collectors, so the
// tests share none.
std::shared_ptr<metrics::Registry> LaptopRegistry() {
  auto registry = metrics::NewRegistry();
  registry->Register(std::make_shared<PowerSupplyCollector>(kSys));
  registry->Register(std::make_shared<RaplCollector>(kSys));
  registry->Register(std::make_shared<ThermalZoneCollector>(kSys));
  return registry;
}

TEST(LaptopFixtureTest, CollectorsReportEverySeriesInEmissionOrder) {
  testing::CollectingSink sink;
  // Collects straight into the sink, without building the page, so the lines keep the order in
  // which the collectors emit them.
  LaptopRegistry()->Collect(sink);
  // Stops inside the quoted path, so that a subzone can add its suffix: with `:0"` it becomes the
  // path of the core zone, with `"` alone that of the package.
  const std::string rapl =
      R"(node_rapl_joules_total{index="0",path=")" + kSys + "/class/powercap/intel-rapl:0";
  // Unlike the prefix above, this one is complete up to the closing brace, since only the package
  // zone has constraints here.
  const std::string package =
      R"(index="0",path=")" + kSys + R"(/class/powercap/intel-rapl:0",rapl_zone="package"})";
  const std::string limit = R"(node_rapl_power_limit_watts{constraint=")";
  const std::string window = R"(node_rapl_time_window_seconds{constraint=")";
  const std::string enabled =
      R"(node_rapl_zone_enabled{index="0",path=")" + kSys + "/class/powercap/intel-rapl:0";
  const std::string state = R"(node_cooling_device_state_seconds_total{name="0",state=")";
  // ElementsAre wants exactly these lines in this order, so a file added to the fixture may need a
  // new line here. For each constraint the limit comes before the window, and a window of 0 is
  // still reported, as is the current state of -1 of the powerclamp device. The states of cooling
  // device 0 run in numeric order from 0 to its maximum of 10, which makes eleven lines; sorted as
  // text, 10 would follow 1.
  EXPECT_THAT(
      sink.Lines(),
      ::testing::ElementsAre(
          R"(node_power_supply_online{power_supply="AC"} 1)",
          R"(node_power_supply_info{power_supply="AC",type="Mains"} 1)",
          R"(node_power_supply_capacity{power_supply="BAT0"} 87)",
          R"(node_power_supply_cyclecount{power_supply="BAT0"} 142)",
          R"(node_power_supply_present{power_supply="BAT0"} 1)",
          R"(node_power_supply_energy_full{power_supply="BAT0"} 47.52)",
          R"(node_power_supply_energy_full_design{power_supply="BAT0"} 57)",
          R"(node_power_supply_energy_watthour{power_supply="BAT0"} 41.342)",
          R"(node_power_supply_voltage_min_design{power_supply="BAT0"} 15.44)",
          R"(node_power_supply_voltage_volt{power_supply="BAT0"} 16.512)",
          R"(node_power_supply_power_watt{power_supply="BAT0"} 9.876)",
          R"(node_power_supply_info{capacity_level="Normal",manufacturer="SMP",model_name="5B10W13975",power_supply="BAT0",status="Discharging",technology="Li-poly",type="Battery"} 1)",
          rapl + R"(",rapl_zone="package"} 30123.456789)",
          rapl + R"(:0",rapl_zone="core"} 12345.678901)",
          rapl + R"(:1",rapl_zone="uncore"} 456.789012)",
          rapl + R"(:2",rapl_zone="dram"} 2345.678901)",
          limit + R"(long_term",)" + package + R"( 15)",
          window + R"(long_term",)" + package + R"( 27.983872)",
          limit + R"(short_term",)" + package + R"( 51)",
          window + R"(short_term",)" + package + R"( 0.00244)",
          limit + R"(peak_power",)" + package + R"( 121)",
          window + R"(peak_power",)" + package + R"( 0)", enabled + R"(",rapl_zone="package"} 1)",
          enabled + R"(:0",rapl_zone="core"} 1)", enabled + R"(:1",rapl_zone="uncore"} 1)",
          enabled + R"(:2",rapl_zone="dram"} 1)",
          R"(node_thermal_zone_temp{type="acpitz",zone="0"} 27.8)",
          R"(node_thermal_zone_temp{type="x86_pkg_temp",zone="1"} 45)",
          R"(node_cooling_device_cur_state{name="0",type="Processor"} 0)",
          R"(node_cooling_device_max_state{name="0",type="Processor"} 10)",
          R"(node_cooling_device_cur_state{name="1",type="Processor"} 0)",
          R"(node_cooling_device_max_state{name="1",type="Processor"} 10)",
          R"(node_cooling_device_cur_state{name="2",type="intel_powerclamp"} -1)",
          R"(node_cooling_device_max_state{name="2",type="intel_powerclamp"} 50)",
          R"(node_thermal_zone_trip_point_celsius{trip="0",trip_type="critical",type="acpitz",zone="0"} 98)",
          R"(node_thermal_zone_trip_point_celsius{trip="0",trip_type="passive",type="x86_pkg_temp",zone="1"} 0)",
          R"(node_cooling_device_transitions_total{name="0",type="Processor"} 4)",
          state + R"(0",type="Processor"} 5012.3)", state + R"(1",type="Processor"} 1.2)",
          state + R"(2",type="Processor"} 0)", state + R"(3",type="Processor"} 0.35)",
          state + R"(4",type="Processor"} 0)", state + R"(5",type="Processor"} 0)",
          state + R"(6",type="Processor"} 0)", state + R"(7",type="Processor"} 0)",
          state + R"(8",type="Processor"} 0)", state + R"(9",type="Processor"} 0)",
          state + R"(10",type="Processor"} 0)"));
}

TEST(LaptopFixtureTest, ScrapePageIsValidExposition) {
  const auto answer = metrics::Scrape(*LaptopRegistry(), std::nullopt, std::nullopt);
  // Stops here on any other status, since the checks below would only repeat the same failure; the
  // body is printed to show the cause.
  ASSERT_EQ(answer.status, 200) << answer.body;
  // One unbroken string, so the help, the type and the sample must follow each other directly. It
  // also checks that the placeholder in angle brackets reaches the help text unescaped.
  EXPECT_THAT(
      answer.body,
      ::testing::HasSubstr("# HELP node_power_supply_energy_watthour energy_watthour value of "
                           "/sys/class/power_supply/<power_supply>.\n"
                           "# TYPE node_power_supply_energy_watthour gauge\n"
                           "node_power_supply_energy_watthour{power_supply=\"BAT0\"} 41.342\n"));
  EXPECT_THAT(answer.body,
              ::testing::HasSubstr("# HELP node_rapl_joules_total Current RAPL value "
                                   "in joules\n# TYPE node_rapl_joules_total counter\n"));
  // Both zones must sit under a single type line, one after the other: the text format wants the
  // samples of a metric in one group.
  EXPECT_THAT(answer.body, ::testing::HasSubstr(
                               "# TYPE node_thermal_zone_temp gauge\n"
                               "node_thermal_zone_temp{type=\"acpitz\",zone=\"0\"} 27.8\n"
                               "node_thermal_zone_temp{type=\"x86_pkg_temp\",zone=\"1\"} 45\n"));
  // Promtool reads the whole page, so it also covers the metrics that the substring checks above
  // do not touch.
  const auto check = testing::PromtoolCheckMetrics(answer.body);
  // Prints promtool's own message together with the page, because the exit status alone does not
  // tell which line it refused.
  EXPECT_EQ(check.exitStatus, 0) << check.output << "\n" << answer.body;
}

}  // namespace
}  // namespace quillmon::collectors
