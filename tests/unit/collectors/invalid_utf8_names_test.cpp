// Kernel-supplied names with bytes that are not UTF-8: each run of them
// shows as U+FFFD in the label, and the scrape is still answered 200, as for
// the free-text attributes. Unreplaced, one such byte fails the sample checks
// and turns every scrape of the host into a 500.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collectors/edac_collector.h"
#include "collectors/mdadm_collector.h"
#include "collectors/memory_device_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "collectors/watchdog_collector.h"
#include "metrics/exposition.h"
#include "support/fixture_tree.h"
#include "support/smbios_records.h"

namespace quillmon::collectors {
namespace {

using ::testing::HasSubstr;

// U+FFFD in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// One case is a file tree, the collector that reads it and one line its page must contain.
// Placeholders keep the invalid bytes apart from the text around them, so one value serves paths,
// contents and the expected line.
struct InvalidNameCase {
  std::string name;
  // Files below the tree's root; "{bad}" in a path or content stands for
  // the invalid bytes.
  std::vector<std::pair<std::string, std::string>> files;
  // Replaces every "{bad}" of the case, in paths and contents alike. A case may use several bytes,
  // and they need not all be invalid: "\xC3\x28" ends in a plain "(".
  std::string invalidBytes;
  // Builds the collector from the tree, since the root path is known only once the test has
  // created it.
  std::function<std::shared_ptr<metrics::Metric>(const testing::FixtureTree&)> collector;
  // A whole line of the page; "{ok}" stands for U+FFFD, "{root}" for the
  // tree's root.
  std::string expectedLine;
};

// Works on its own copy of the text and returns it. Each search restarts at the beginning, so the
// value must not contain the placeholder, and the placeholder must not be empty; otherwise the
// loop would not end.
std::string Fill(std::string text, std::string_view placeholder, std::string_view value) {
  for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

// Takes a plain function pointer, to which a lambda without captures converts. The lambdas passed
// in must state the base type as their return type: one returning a pointer to its own collector
// type would not match.
std::shared_ptr<metrics::Metric> Sys(const testing::FixtureTree& tree,
                                     std::shared_ptr<metrics::Metric> (*make)(std::string)) {
  return make(tree.Path("sys"));
}

// Has to stay above kCases. The case table calls MdArray while it is being initialized, and
// objects in one source file are initialized in the order they are defined. The text names md0 in
// every case, even where the array's directory carries the invalid bytes.
const std::string kMdstat =
    "Personalities : [raid1] \n"
    "md0 : active raid1 sdb1[1] sda1[0]\n"
    "      512 blocks super 1.2 [2/2] [UU]\n"
    "      \n"
    "unused devices: <none>\n";

// Gives one healthy raid1 array whose attributes are all valid text, so only the device name can
// bring in invalid bytes. A "{bad}" in the name ends up in the paths and is filled in when the
// files are written.
std::vector<std::pair<std::string, std::string>> MdArray(const std::string& device) {
  const std::string md = "sys/block/" + device + "/md/";
  return {{"proc/mdstat", kMdstat},         {md + "level", "raid1\n"},
          {md + "array_state", "clean\n"},  {md + "metadata_version", "1.2\n"},
          {md + "raid_disks", "2\n"},       {md + "uuid", "3f1e9d2c-5b7a-4c11-9e0d-2a6b8c4d1f00\n"},
          {md + "degraded", "0\n"},         {md + "sync_action", "idle\n"},
          {md + "sync_completed", "none\n"}};
}

// The directory and the zone name are separate arguments, because they reach different labels: the
// directory shows in "path", while a name such as "package-0" splits into rapl_zone "package" and
// index "0". The energy of 1000000 microjoules is the 1 joule of the expected lines.
std::vector<std::pair<std::string, std::string>> RaplZone(const std::string& entry,
                                                          const std::string& name) {
  const std::string dir = "sys/class/powercap/" + entry + "/";
  return {{dir + "name", name + "\n"},
          {dir + "max_energy_range_uj", "262143328850\n"},
          {dir + "energy_uj", "1000000\n"}};
}

const auto kThermal = [](const testing::FixtureTree& tree) {
  return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
    return std::make_shared<ThermalZoneCollector>(std::move(root));
  });
};
const auto kRapl = [](const testing::FixtureTree& tree) {
  return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
    return std::make_shared<RaplCollector>(std::move(root));
  });
};

// How much is replaced depends on the bytes. In "\xC3\x28" the first byte opens a two-byte
// sequence that "(" cannot continue, so only that byte becomes U+FFFD and the "(" stays in the
// label. In "\xFE\xFE" both bytes are invalid and adjacent, so they form one run and give a single
// U+FFFD.
const InvalidNameCase kCases[] = {
    {"thermal zone type",
     {{"sys/class/thermal/thermal_zone0/type", "acpi{bad}tz\n"},
      {"sys/class/thermal/thermal_zone0/policy", "step_wise\n"},
      {"sys/class/thermal/thermal_zone0/temp", "27800\n"}},
     "\xFF",
     kThermal,
     R"(node_thermal_zone_temp{type="acpi{ok}tz",zone="0"} 27.8)"},
    {"cooling device type",
     {{"sys/class/thermal/cooling_device0/type", "Processor{bad}\n"},
      {"sys/class/thermal/cooling_device0/max_state", "10\n"},
      {"sys/class/thermal/cooling_device0/cur_state", "3\n"}},
     "\xC3\x28",
     kThermal,
     R"(node_cooling_device_cur_state{name="0",type="Processor{ok}("} 3)"},
    {"thermal trip point type",
     {{"sys/class/thermal/thermal_zone0/type", "acpitz\n"},
      {"sys/class/thermal/thermal_zone0/policy", "step_wise\n"},
      {"sys/class/thermal/thermal_zone0/temp", "27800\n"},
      {"sys/class/thermal/thermal_zone0/trip_point_0_temp", "100000\n"},
      {"sys/class/thermal/thermal_zone0/trip_point_0_type", "crit{bad}ical\n"}},
     "\xFF",
     kThermal,
     R"(node_thermal_zone_trip_point_celsius{trip="0",trip_type="crit{ok}ical",type="acpitz",zone="0"} 100)"},
    {"RAPL constraint name",
     [] {
       // Adds a constraint to an otherwise valid zone. Its limit of 15000000 microwatts is the 15
       // watts of the expected line.
       auto files = RaplZone("intel-rapl:0", "package-0");
       files.insert(files.end(),
                    {{"sys/class/powercap/intel-rapl:0/constraint_0_name", "long{bad}term\n"},
                     {"sys/class/powercap/intel-rapl:0/constraint_0_power_limit_uw", "15000000\n"},
                     {"sys/class/powercap/intel-rapl:0/constraint_0_time_window_us", "976\n"}});
       return files;
     }(),
     "\xC3\x28", kRapl,
     R"(node_rapl_power_limit_watts{constraint="long{ok}(term",index="0",path="{root}/sys/class/powercap/intel-rapl:0",rapl_zone="package"} 15)"},
    {"RAPL zone name", RaplZone("intel-rapl:0", "pack{bad}age-0"), "\xFE\xFE", kRapl,
     R"(node_rapl_joules_total{index="0",path="{root}/sys/class/powercap/intel-rapl:0",rapl_zone="pack{ok}age"} 1)"},
    {"RAPL zone directory", RaplZone("intel-rapl:{bad}0", "package-0"), "\xFF", kRapl,
     R"(node_rapl_joules_total{index="0",path="{root}/sys/class/powercap/intel-rapl:{ok}0",rapl_zone="package"} 1)"},
    {"MD array directory", MdArray("md{bad}0"), "\x80",
     [](const testing::FixtureTree& tree) -> std::shared_ptr<metrics::Metric> {
       // This collector needs both the proc and the sys root, so it cannot go through Sys, which
       // passes only one.
       return std::make_shared<MdadmCollector>(tree.Path("proc"), tree.Path("sys"));
     },
     R"(node_md_raid_disks{device="md{ok}0"} 2)"},
    {"MD member directory",
     [] {
       // Both files name the same member directory and get the same bytes, so they land side by
       // side. The label drops the "dev-" prefix of that directory.
       auto files = MdArray("md0");
       files.emplace_back("sys/block/md0/md/dev-sd{bad}a1/state", "in_sync\n");
       files.emplace_back("sys/block/md0/md/dev-sd{bad}a1/errors", "4\n");
       return files;
     }(),
     "\xFF",
     [](const testing::FixtureTree& tree) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<MdadmCollector>(tree.Path("proc"), tree.Path("sys"));
     },
     R"(node_md_member_errors_total{device="md0",member="sd{ok}a1"} 4)"},
    {"EDAC DIMM label and directory",
     {{"sys/devices/system/edac/mc/mc0/dimm0{bad}/dimm_label", "CPU_SrcID#0_Ha#0_Chan#2{bad}\n"},
      {"sys/devices/system/edac/mc/mc0/dimm0{bad}/dimm_location", "channel 2 slot 0 \n"},
      {"sys/devices/system/edac/mc/mc0/dimm0{bad}/dimm_ce_count", "9\n"}},
     "\xC3\x28",
     [](const testing::FixtureTree& tree) {
       // The bytes stand in both the directory and the label file of this case, so the replacement
       // is expected twice, in "dimm" and in "label".
       return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<EdacCollector>(std::move(root));
       });
     },
     R"(node_edac_dimm_correctable_errors_total{controller="0",dimm="dimm0{ok}(",label="CPU_SrcID#0_Ha#0_Chan#2{ok}(",location="channel 2 slot 0"} 9)"},
    {"SMBIOS memory device strings",
     {{"sys/firmware/dmi/entries/17-0/raw",
       [] {
         // Only the strings are set; the handle 0x1100 and the size of 16 GiB (17179869184 bytes)
         // in the expected line come from the record's defaults. The first string is the locator
         // and the second the bank locator.
         testing::MemoryDeviceRecord record;
         record.strings = {"DIMM{bad}A1", "NODE 1", "Sam{bad}sung", "S", "M393"};
         // The placeholder is still in the raw record here and is swapped for one byte later. That
         // shortens the record without harm, because SMBIOS strings end in a zero byte and follow
         // the fixed-size part.
         return record.Bytes();
       }()}},
     "\xFE",
     [](const testing::FixtureTree& tree) {
       return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<MemoryDeviceCollector>(std::move(root));
       });
     },
     R"(node_memory_device_size_bytes{bank_locator="NODE 1",handle="0x1100",locator="DIMM{ok}A1"} 1.7179869184e+10)"},
    {"NVMe controller directory",
     {{"sys/class/nvme/nvme{bad}0/firmware_rev", "GDC5602Q\n"},
      {"sys/class/nvme/nvme{bad}0/model", "PM1733a\n"},
      {"sys/class/nvme/nvme{bad}0/serial", "S6CRNA0T512346\n"},
      {"sys/class/nvme/nvme{bad}0/state", "live\n"}},
     "\xED\xA0\x80",  // an encoded surrogate
     [](const testing::FixtureTree& tree) {
       // The three bytes would decode to U+D800, which UTF-8 does not allow. They count as one run
       // and give one U+FFFD.
       return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<NVMeCollector>(std::move(root));
       });
     },
     R"(node_nvme_info{device="nvme{ok}0",firmware_revision="GDC5602Q",model="PM1733a",serial="S6CRNA0T512346",state="live"} 1)"},
    {"watchdog directory",
     {{"sys/class/watchdog/watchdog{bad}/timeleft", "27\n"}},
     "\xFF",
     [](const testing::FixtureTree& tree) {
       return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<WatchdogCollector>(std::move(root));
       });
     },
     R"(node_watchdog_timeleft_seconds{name="watchdog{ok}"} 27)"},
    {"power supply directory",
     {{"sys/class/power_supply/BAT{bad}/online", "1\n"}},
     "\xC0\xAF",  // an overlong "/"
     [](const testing::FixtureTree& tree) {
       // Linux splits paths only at the byte 0x2F, so these two bytes stay part of the directory
       // name.
       return Sys(tree, [](std::string root) -> std::shared_ptr<metrics::Metric> {
         return std::make_shared<PowerSupplyCollector>(std::move(root));
       });
     },
     R"(node_power_supply_online{power_supply="BAT{ok}"} 1)"},
};

TEST(InvalidUtf8NamesTest, ScrapeIsAnsweredWithTheReplacementCharacter) {
  for (const InvalidNameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new tree and registry for each case, so no series of an earlier case can satisfy or spoil
    // this one.
    testing::FixtureTree tree;
    for (const auto& [path, content] : c.files) {
      // Paths are filled as well as contents, so the file system must accept names that are not
      // UTF-8, as Linux ones commonly do.
      tree.WriteFile(Fill(path, "{bad}", c.invalidBytes), Fill(content, "{bad}", c.invalidBytes));
    }
    metrics::Registry registry;
    registry.Register(c.collector(tree));
    const HttpAnswer answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
    // Does not stop the case on failure: the body is printed and the line is still looked for.
    EXPECT_EQ(answer.status, 200) << answer.body;
    // The root is put in last, and only the RAPL lines use it, in their path label.
    const std::string line =
        Fill(Fill(c.expectedLine, "{ok}", kReplacement), "{root}", tree.Root());
    // The line feeds on both sides force a match on a whole line. Without the last one, an
    // expected value of 1 would also match a sample of 15.
    EXPECT_THAT(answer.body, HasSubstr("\n" + line + "\n"));
  }
}

}  // namespace
}  // namespace quillmon::collectors
