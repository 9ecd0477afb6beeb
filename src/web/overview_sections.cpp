// The overview's sections for every class but hwmon: one table each, built
// from the series the collectors emitted, with the values that need a look
// marked.
#include "web/overview_sections.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/edac_collector.h"
#include "collectors/mdadm_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "collectors/watchdog_collector.h"
#include "http/html_escape.h"
#include "web/html_table.h"

namespace quillmon::web {
using collectors::kMdBlocksMetric;
using collectors::kMdBlocksSyncedMetric;
using collectors::kMdDegradedMetric;
using collectors::kMdDisksMetric;
using collectors::kMdDisksRequiredMetric;
using collectors::kMdStateMetric;

using collectors::kCoolingDeviceCurStateMetric;
using collectors::kCoolingDeviceMaxStateMetric;
using collectors::kDmiInfoMetric;
using collectors::kDrmCardInfoMetric;
using collectors::kDrmGpuBusyPercentMetric;
using collectors::kDrmMemoryGttSizeBytesMetric;
using collectors::kDrmMemoryGttUsedBytesMetric;
using collectors::kDrmMemoryVramSizeBytesMetric;
using collectors::kDrmMemoryVramUsedBytesMetric;
using collectors::kEdacCorrectableErrorsTotalMetric;
using collectors::kEdacCsrowCorrectableErrorsTotalMetric;
using collectors::kEdacCsrowUncorrectableErrorsTotalMetric;
using collectors::kEdacUncorrectableErrorsTotalMetric;
using collectors::kNvmeInfoMetric;
using collectors::kPowerSupplyCapacityMetric;
using collectors::kPowerSupplyInfoMetric;
using collectors::kPowerSupplyOnlineMetric;
using collectors::kPowerSupplyPowerWattMetric;
using collectors::kPowerSupplyVoltageVoltMetric;
using collectors::kThermalZoneTempMetric;
using collectors::kWatchdogInfoMetric;
using collectors::kWatchdogNowayoutMetric;
using collectors::kWatchdogPretimeoutSecondsMetric;
using collectors::kWatchdogTimeleftSecondsMetric;
using collectors::kWatchdogTimeoutSecondsMetric;
namespace {

// Lets a row state each cell's condition and severity in place. Conditions on optionals such as
// `ue > 0.0` are false when the value is missing, so an absent series leaves its cell unmarked.
Mark MarkIf(bool condition, Mark mark) {
  return condition ? mark : Mark::None;
}

// An empty table gives an empty string instead of a bare heading. RenderOverview depends on that:
// only when all sections come back empty does it show what it looked for.
std::string TableSection(std::string_view id, std::string_view heading, const HtmlTable& table) {
  return table.Empty() ? "" : Section(id, heading, table.Render());
}

// The power supply health texts that are no fault: "Warm" and "Cool" are
// the soft temperature zones of charging, "Unknown" what a driver reports
// that cannot tell.
bool HealthIsGood(std::string_view health) {
  // The match is exact and case-sensitive, and a text not listed here counts as a fault, so a new
  // harmless value has to be added or its supply turns red. Empty is accepted because
  // PowerSupplySection passes it for a supply without an info series.
  return health.empty() || health == "Good" || health == "Unknown" || health == "Warm" ||
         health == "Cool";
}

// The md activity states, as the "state" label of node_md_state names them.
constexpr std::array<std::string_view, 5> kMdStates = {"active", "inactive", "recovering", "resync",
                                                       "check"};

}  // namespace

// Only the heading is escaped. The id and the body go in as they are, so callers pass finished
// HTML and an id that needs no escaping and is unique on the page.
std::string Section(std::string_view id, std::string_view heading, std::string_view body) {
  return fmt::format("<section id=\"{}\">\n<h2>{}</h2>\n{}</section>\n", id,
                     http::HtmlEscape(heading), body);
}

std::string DmiSection(const SeriesIndex& index, Findings& /*findings*/) {
  // The identity sits in the labels, not in the value, so one series is enough and only the first
  // is read.
  const auto info = index.Series(kDmiInfoMetric);
  if (info.empty()) return "";
  // Two fields to a row: the identity is a score of short strings.
  HtmlTable table("", {"Field", "Value", "Field", "Value"});
  // Collects name and value cells until four of them make a full row.
  std::vector<Cell> row;
  for (const auto& label : info.front().labels) {
    // Skipped before anything is pushed, so an empty field leaves no gap and the pairs stay
    // aligned.
    if (label.value.empty()) continue;
    row.push_back(TextCell(label.name));
    row.push_back(TextCell(label.value));
    // std::exchange hands over the full row and leaves an empty vector behind in one step. A plain
    // move would leave `row` in an unspecified state, and its size is what this test relies on.
    if (row.size() == 4) table.AddRow(std::exchange(row, {}));
  }
  // An odd number of filled fields leaves two cells over: seven fields make three full rows and
  // one row of two cells.
  if (!row.empty()) table.AddRow(std::move(row));
  return TableSection("dmi", "System", table);
}

// Neither table reports to the findings and no cell is marked, so temperatures and cooling states
// are shown here without adding to the summary.
std::string ThermalSection(const SeriesIndex& index, Findings& /*findings*/) {
  HtmlTable zones("Thermal zones", {"Zone", "Type", "Temperature"});
  for (const auto& series : index.Series(kThermalZoneTempMetric)) {
    zones.AddRow({TextCell(LabelOf(series, "zone")), TextCell(LabelOf(series, "type")),
                  NumberCell(series.value, "°C")});
  }
  HtmlTable cooling("Cooling devices", {"Device", "Type", "State", "Max state"});
  // Names are gathered from both families, so a device that has only one of the two states still
  // gets its row.
  for (const auto& name :
       index.LabelValues({kCoolingDeviceCurStateMetric, kCoolingDeviceMaxStateMetric}, "name")) {
    const auto* cur = index.Find(kCoolingDeviceCurStateMetric, {{"name", name}});
    // The name comes from one of these two families, so when the current state is missing the
    // maximum must be there; that is what makes dereferencing `any` below valid. A third family in
    // the loop above would need a third lookup here.
    const auto* any =
        cur != nullptr ? cur : index.Find(kCoolingDeviceMaxStateMetric, {{"name", name}});
    cooling.AddRow({TextCell(name), TextCell(LabelOf(*any, "type")),
                    NumberCell(index.Value(kCoolingDeviceCurStateMetric, {{"name", name}})),
                    NumberCell(index.Value(kCoolingDeviceMaxStateMetric, {{"name", name}}))});
  }
  std::string body;
  if (!zones.Empty()) body += zones.Render();
  if (!cooling.Empty()) body += cooling.Render();
  // One filled table is enough for the section; the other is then left out without a trace.
  return body.empty() ? "" : Section("thermal", "Thermal zones", body);
}

std::string PowerSupplySection(const SeriesIndex& index, Findings& findings) {
  HtmlTable table("",
                  {"Supply", "Type", "Status", "Health", "Online", "Charge", "Power", "Voltage"});
  table.ReportTo(findings, "power", "Power supplies");
  // A supply in any of these families gets a row, so one with a capacity but no info series is
  // listed too. Power and voltage only fill cells of rows found this way.
  for (const auto& name : index.LabelValues(
           {kPowerSupplyInfoMetric, kPowerSupplyOnlineMetric, kPowerSupplyCapacityMetric},
           "power_supply")) {
    const auto* info = index.Find(kPowerSupplyInfoMetric, {{"power_supply", name}});
    // Without an info series each text is empty. HealthIsGood accepts the empty text, so such a
    // supply is not marked as faulty.
    const auto text = [info](std::string_view label) {
      return info == nullptr ? std::string_view() : LabelOf(*info, label);
    };
    const auto value = [&](std::string_view family) {
      return index.Value(family, {{"power_supply", name}});
    };
    table.AddRow({TextCell(name), TextCell(text("type")), TextCell(text("status")),
                  TextCell(text("health"), MarkIf(!HealthIsGood(text("health")), Mark::Critical)),
                  NumberCell(value(kPowerSupplyOnlineMetric)),
                  NumberCell(value(kPowerSupplyCapacityMetric), "%"),
                  NumberCell(value(kPowerSupplyPowerWattMetric), "W"),
                  NumberCell(value(kPowerSupplyVoltageVoltMetric), "V")},
                 name);
  }
  return TableSection("power", "Power supplies", table);
}

std::string MdSection(const SeriesIndex& index, Findings& findings) {
  // No percentage of sync progress: for parity levels mdstat counts the
  // synced blocks per member disk, not over the array's size, so the ratio
  // of the two series would understate it.
  HtmlTable table("", {"Array", "State", "Active disks", "Required", "Failed", "Spare", "Degraded",
                       "Blocks", "Blocks synced"});
  table.ReportTo(findings, "md", "RAID arrays");
  // An array is listed if it has either a required disk count or a state series; cells whose
  // series is missing do not keep it out.
  for (const auto& device : index.LabelValues({kMdDisksRequiredMetric, kMdStateMetric}, "device")) {
    const auto value = [&](std::string_view family) {
      return index.Value(family, {{"device", device}});
    };
    const auto disks = [&](std::string_view state) {
      return index.Value(kMdDisksMetric, {{"device", device}, {"state", state}});
    };
    // Remains "other" when none of the states in kMdStates has the value 1. Only "inactive" is
    // marked below, so "other" appears unmarked.
    std::string_view state = "other";
    for (const auto candidate : kMdStates) {
      // A missing series compares unequal to 1.0 and is passed over. The loop runs on after a
      // match, so if several states were 1 the last in the array's order would be shown.
      if (index.Value(kMdStateMetric, {{"device", device}, {"state", candidate}}) == 1.0) {
        state = candidate;
      }
    }
    const auto active = disks("active");
    const auto required = value(kMdDisksRequiredMetric);
    const auto degraded = value(kMdDegradedMetric);
    // Needs both counts: one active disk of two required is missing a member, while an unknown
    // count on either side marks nothing.
    const bool missing = active && required && *active < *required;
    // Decides whether the synced blocks are shown; outside these three states the cell holds a
    // dash. A new synchronising state has to be added here as well as to kMdStates, or its
    // progress stays hidden.
    const bool syncing = state == "resync" || state == "recovering" || state == "check";
    // The marks are independent of each other. A mirror that lost one of two disks can show active
    // 1 and degraded 1 in red beside failed 1 in amber.
    table.AddRow({TextCell(device), TextCell(state, MarkIf(state == "inactive", Mark::Critical)),
                  NumberCell(active, "", MarkIf(missing, Mark::Critical)), NumberCell(required),
                  NumberCell(disks("failed"), "", MarkIf(disks("failed") > 0.0, Mark::Warning)),
                  NumberCell(disks("spare")),
                  NumberCell(degraded, "", MarkIf(degraded > 0.0, Mark::Critical)),
                  NumberCell(value(kMdBlocksMetric)),
                  syncing ? NumberCell(value(kMdBlocksSyncedMetric)) : Cell{"&ndash;"}},
                 device);
  }
  return TableSection("md", "RAID arrays", table);
}

std::string EdacSection(const SeriesIndex& index, Findings& findings) {
  HtmlTable controllers("Memory controllers", {"Controller", "Correctable", "Uncorrectable"});
  // The two tables of this section report under ids of their own, "edac-mc" and "edac-csrow",
  // apart from the section's "edac".
  controllers.ReportTo(findings, "edac-mc", "Memory errors (EDAC) › Memory controllers");
  // Takes the controllers from both counters, so one that has only a single kind of count is still
  // listed. Unlike the rows further down, controllers without errors are shown as well.
  for (const auto& controller :
       index.LabelValues({kEdacCorrectableErrorsTotalMetric, kEdacUncorrectableErrorsTotalMetric},
                         "controller")) {
    const auto ce = index.Value(kEdacCorrectableErrorsTotalMetric, {{"controller", controller}});
    const auto ue = index.Value(kEdacUncorrectableErrorsTotalMetric, {{"controller", controller}});
    // Correctable errors are amber and uncorrectable ones red. The row is named with the prefix,
    // so controller "0" becomes "mc0".
    controllers.AddRow({TextCell(controller), NumberCell(ce, "", MarkIf(ce > 0.0, Mark::Warning)),
                        NumberCell(ue, "", MarkIf(ue > 0.0, Mark::Critical))},
                       "mc" + controller);
  }
  // Only the rows that counted errors: a large machine has hundreds.
  HtmlTable rows("Rows with errors", {"Controller", "Row", "Correctable", "Uncorrectable"});
  rows.ReportTo(findings, "edac-csrow", "Memory errors (EDAC) › Rows with errors");
  // The correctable counts drive this loop; the uncorrectable count of the same row is looked up
  // by the same controller and csrow labels.
  for (const auto& series : index.Series(kEdacCsrowCorrectableErrorsTotalMetric)) {
    const auto controller = LabelOf(series, "controller");
    const auto csrow = LabelOf(series, "csrow");
    const auto ue = index.Value(kEdacCsrowUncorrectableErrorsTotalMetric,
                                {{"controller", controller}, {"csrow", csrow}});
    // A row with 0 correctable and 2 uncorrectable errors stays, with only the second cell marked.
    // One with 0 and a missing uncorrectable count is dropped, as the negated comparison is true
    // for an empty optional.
    if (series.value <= 0 && !(ue > 0.0)) continue;
    rows.AddRow({TextCell(controller), TextCell(csrow),
                 NumberCell(series.value, "", MarkIf(series.value > 0, Mark::Warning)),
                 NumberCell(ue, "", MarkIf(ue > 0.0, Mark::Critical))},
                fmt::format("mc{} csrow{}", controller, csrow));
  }
  std::string body;
  if (!controllers.Empty()) body += controllers.Render();
  if (!rows.Empty()) body += rows.Render();
  // The section appears as soon as one controller is known, even if no row has counted an error.
  return body.empty() ? "" : Section("edac", "Memory errors (EDAC)", body);
}

std::string NvmeSection(const SeriesIndex& index, Findings& findings) {
  HtmlTable table("", {"Controller", "Model", "Serial", "Firmware", "State"});
  table.ReportTo(findings, "nvme", "NVMe controllers");
  for (const auto& series : index.Series(kNvmeInfoMetric)) {
    // Only the exact text "live" passes unmarked. A passing state such as "resetting" is red for
    // this reading too, and so is an empty text.
    const auto state = LabelOf(series, "state");
    table.AddRow(
        {TextCell(LabelOf(series, "device")), TextCell(LabelOf(series, "model")),
         TextCell(LabelOf(series, "serial")), TextCell(LabelOf(series, "firmware_revision")),
         TextCell(state, MarkIf(state != "live", Mark::Critical))},
        LabelOf(series, "device"));
  }
  return TableSection("nvme", "NVMe controllers", table);
}

std::string GpuSection(const SeriesIndex& index, Findings& /*findings*/) {
  HtmlTable table("", {"Card", "Vendor", "Busy", "VRAM used", "VRAM size", "GTT used", "GTT size"});
  // A card is listed if it has an info series, a busy value or a VRAM size, so one whose driver
  // reports no memory figures still gets a row.
  for (const auto& card : index.LabelValues(
           {kDrmCardInfoMetric, kDrmGpuBusyPercentMetric, kDrmMemoryVramSizeBytesMetric}, "card")) {
    const auto* info = index.Find(kDrmCardInfoMetric, {{"card", card}});
    const auto value = [&](std::string_view family) {
      return index.Value(family, {{"card", card}});
    };
    // Nothing in this row carries a mark and the table is not tied to the findings, so a busy or
    // full GPU does not reach the summary.
    table.AddRow({TextCell(card), TextCell(info == nullptr ? "" : LabelOf(*info, "vendor")),
                  NumberCell(value(kDrmGpuBusyPercentMetric), "%"),
                  BytesCell(value(kDrmMemoryVramUsedBytesMetric)),
                  BytesCell(value(kDrmMemoryVramSizeBytesMetric)),
                  BytesCell(value(kDrmMemoryGttUsedBytesMetric)),
                  BytesCell(value(kDrmMemoryGttSizeBytesMetric))});
  }
  return TableSection("gpu", "GPUs", table);
}

std::string WatchdogSection(const SeriesIndex& index, Findings& findings) {
  HtmlTable table(
      "", {"Watchdog", "Identity", "State", "Timeout", "Time left", "Pretimeout", "No way out"});
  table.ReportTo(findings, "watchdog", "Watchdogs");
  // A watchdog with a timeout but no info series is listed as well, with its identity and state
  // left empty.
  for (const auto& name :
       index.LabelValues({kWatchdogInfoMetric, kWatchdogTimeoutSecondsMetric}, "name")) {
    const auto* info = index.Find(kWatchdogInfoMetric, {{"name", name}});
    const auto text = [info](std::string_view label) {
      return info == nullptr ? std::string_view() : LabelOf(*info, label);
    };
    const auto value = [&](std::string_view family) {
      return index.Value(family, {{"name", name}});
    };
    // A feeder pets at half the timeout; under a quarter left it is late.
    const auto timeout = value(kWatchdogTimeoutSecondsMetric);
    const auto left = value(kWatchdogTimeleftSecondsMetric);
    // With a timeout of 60 s the mark starts below 15 s; exactly 15 s is still in time. If either
    // value is missing the watchdog is not judged, and a timeout of 0 with 0 left is not late,
    // since 0 is not less than 0.
    const bool late = timeout && left && *left < 0.25 * *timeout;
    // Only the time left can be marked. The state text is shown as it was read, so a stopped
    // watchdog does not become a finding through it.
    table.AddRow({TextCell(name), TextCell(text("identity")), TextCell(text("state")),
                  NumberCell(timeout, "s"), NumberCell(left, "s", MarkIf(late, Mark::Critical)),
                  NumberCell(value(kWatchdogPretimeoutSecondsMetric), "s"),
                  NumberCell(value(kWatchdogNowayoutMetric))},
                 name);
  }
  return TableSection("watchdog", "Watchdogs", table);
}

}  // namespace quillmon::web
