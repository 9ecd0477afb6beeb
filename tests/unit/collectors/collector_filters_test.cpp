// Each device filter over a fixture tree: it removes exactly the series of
// the devices it leaves out, and the files of those devices are not opened
// (counted through the file-reading seam), while those of kept devices are.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collectors/device_filter.h"
#include "collectors/hwmon_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "support/collecting_sink.h"
#include "support/file_faults.h"

namespace quillmon::collectors {
namespace {

// These strings are built at start-up in the order they stand here, so kFixtures must stay above
// the paths made from it.
const std::string kFixtures = QUILLMON_FIXTURES_DIR;
const std::string kDesktop = kFixtures + "/hwmon-desktop/sys";
const std::string kLaptop = kFixtures + "/laptop/sys";

// A pattern pair that does not compile fails the test here, and the default filter returned
// instead lets the case run on without reading an empty result.
DeviceFilter Filter(std::string_view include, std::string_view exclude) {
  auto filter = DeviceFilter::New(include, exclude);
  EXPECT_TRUE(filter.has_value());
  return filter ? *filter : DeviceFilter();
}

// One row of the table. The collectors are given as functions, so each is built when its case
// runs.
struct FilterCase {
  std::string name;
  std::function<std::shared_ptr<metrics::Metric>()> unfiltered;
  std::function<std::shared_ptr<metrics::Metric>()> filtered;
  // The part of a line that marks the series the filter must remove.
  std::vector<std::string> removedMarks;
  std::string filteredFile;  // of a device left out: never opened
  std::string keptFile;      // of a device kept: opened
};

// Every chip of the desktop tree but its coretemp.
const std::vector<std::string> kOtherChips = {R"(chip="nvme_nvme0")",
                                              R"(chip="platform_nct6775_656")", R"(chip="acpitz")",
                                              R"(chip="0000:02:00_0_0000:03:00_0")"};

// `first` is taken by value, so the shared kOtherChips stays as it is for the other cases.
std::vector<std::string> Joined(std::vector<std::string> first,
                                const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// The chip exclude and include rows mirror each other: hwmon2, the coretemp chip, is the filtered
// file in one and the kept file in the other, and hwmon1 the reverse.
std::vector<FilterCase> Cases() {
  return {
      {"hwmon_chip_exclude",
       [] { return std::make_shared<HwmonCollector>(kDesktop); },
       [] { return std::make_shared<HwmonCollector>(kDesktop, Filter("", "platform_.*")); },
       {R"(chip="platform_coretemp_0")", R"(chip="platform_nct6775_656")"},
       kDesktop + "/class/hwmon/hwmon2/temp1_input",
       kDesktop + "/class/hwmon/hwmon1/temp1_input"},
      {"hwmon_chip_include", [] { return std::make_shared<HwmonCollector>(kDesktop); },
       [] { return std::make_shared<HwmonCollector>(kDesktop, Filter("platform_coretemp_0", "")); },
       kOtherChips, kDesktop + "/class/hwmon/hwmon1/temp1_input",
       kDesktop + "/class/hwmon/hwmon2/temp1_input"},
      {"hwmon_sensor_exclude",
       [] { return std::make_shared<HwmonCollector>(kDesktop); },
       [] {
         // A sensor pattern is matched against chip and sensor joined by a semicolon, so temp2 in
         // the same directory stays. Two marks are needed because a series with a label has
         // `label=` between the chip and the sensor, where the shorter mark does not match.
         return std::make_shared<HwmonCollector>(kDesktop, DeviceFilter(),
                                                 Filter("", "platform_coretemp_0;temp1"));
       },
       {R"(chip="platform_coretemp_0",sensor="temp1")",
        R"(chip="platform_coretemp_0",label="Package id 0",sensor="temp1")"},
       kDesktop + "/class/hwmon/hwmon2/temp1_input",
       kDesktop + "/class/hwmon/hwmon2/temp2_input"},
      {"hwmon_sensor_include", [] { return std::make_shared<HwmonCollector>(kDesktop); },
       [] {
         // The two filters combine: the first leaves one chip, the second one sensor of it. The
         // marks therefore name the other chips as well as temp2 to temp7.
         return std::make_shared<HwmonCollector>(kDesktop, Filter("platform_coretemp_0", ""),
                                                 Filter("platform_coretemp_0;temp1", ""));
       },
       Joined(kOtherChips, {R"(sensor="temp2")", R"(sensor="temp3")", R"(sensor="temp4")",
                            R"(sensor="temp5")", R"(sensor="temp6")", R"(sensor="temp7")"}),
       kDesktop + "/class/hwmon/hwmon2/temp2_input", kDesktop + "/class/hwmon/hwmon2/temp1_input"},
      {"power_supply_ignored",
       [] { return std::make_shared<PowerSupplyCollector>(kLaptop); },
       [] { return std::make_shared<PowerSupplyCollector>(kLaptop, Filter("", "BAT.*")); },
       {R"(power_supply="BAT0")"},
       kLaptop + "/class/power_supply/BAT0/energy_now",
       kLaptop + "/class/power_supply/AC/online"},
      {"thermal_zone_type_exclude",
       [] { return std::make_shared<ThermalZoneCollector>(kLaptop); },
       [] { return std::make_shared<ThermalZoneCollector>(kLaptop, Filter("", "x86_pkg_temp")); },
       {R"(type="x86_pkg_temp")"},
       kLaptop + "/class/thermal/thermal_zone1/temp",
       kLaptop + "/class/thermal/thermal_zone0/temp"},
      {"thermal_zone_state_time_type_exclude",
       [] { return std::make_shared<ThermalZoneCollector>(kLaptop); },
       [] {
         // This filter drops the time-in-state series, not the device, so the kept file lies in
         // the same stats directory. The mark is a bare metric name: the row holds only while the
         // excluded type covers each device in the fixture that has this metric.
         return std::make_shared<ThermalZoneCollector>(kLaptop, DeviceFilter(), nullptr,
                                                       Filter("", "Processor"));
       },
       {"node_cooling_device_state_seconds_total"},
       kLaptop + "/class/thermal/cooling_device0/stats/time_in_state_ms",
       kLaptop + "/class/thermal/cooling_device0/stats/total_trans"},
  };
}

// One matching mark is enough. The closing quote in a label mark matters: `sensor="temp1"` does
// not match a line with `sensor="temp10"`.
bool Marked(const std::string& line, const std::vector<std::string>& marks) {
  return std::ranges::any_of(marks, [&](const std::string& mark) { return line.contains(mark); });
}

TEST(CollectorFiltersTest, EachFilterRemovesExactlyItsSeriesAndReadsNoneOfItsFiles) {
  for (const FilterCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    testing::CollectingSink all;
    c.unfiltered()->Collect(all);
    std::vector<std::string> expected;
    std::size_t removed = 0;
    // The expected page is the unfiltered one minus the marked lines, in the same order, so the
    // comparison below also catches changed values and reordered series.
    for (const std::string& line : all.Lines()) {
      if (Marked(line, c.removedMarks)) {
        ++removed;
      } else {
        expected.push_back(line);
      }
    }
    // Without this check an outdated mark would remove nothing, and a filter that does nothing
    // would pass.
    ASSERT_GT(removed, 0u) << "the fixture has no series the filter should remove";

    // The same collector runs twice: first without faults, as a failed open would cost the kept
    // device its series, then with them to count attempts.
    const auto collector = c.filtered();
    testing::CollectingSink some;
    collector->Collect(some);
    EXPECT_EQ(some.Lines(), expected);

    // The faults only count the attempts here: the kept device's file
    // failing to open merely shows that it was asked for.
    const ScopedFileFault filteredFile(c.filteredFile, EIO, ScopedFileFault::Stage::Open);
    const ScopedFileFault keptFile(c.keptFile, EIO, ScopedFileFault::Stage::Open);
    testing::CollectingSink counting;
    collector->Collect(counting);
    // A misspelt path would also count zero, so the kept file's count shows that the fault reader
    // was in use and paths of this form reach it.
    EXPECT_EQ(filteredFile.Attempts(), 0) << c.filteredFile;
    EXPECT_GT(keptFile.Attempts(), 0) << c.keptFile;
  }
}

}  // namespace
}  // namespace quillmon::collectors
