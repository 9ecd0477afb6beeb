// The PCIe devices of the overview that need a look: a link trained below
// its maximum speed or width, or AER errors, each with the name and slot
// that say which part it is.
#include <fmt/format.h>

#include "collectors/pcie_collector.h"
#include "web/html_table.h"
#include "web/overview_sections.h"

namespace quillmon::web {

using collectors::kAerSeverities;
using collectors::kPcieAerErrorsMetric;
using collectors::kPcieAerRootportErrorsMetric;
using collectors::kPcieDeviceInfoMetric;
using collectors::kPcieLinkMaxSpeedMetric;
using collectors::kPcieLinkMaxWidthMetric;
using collectors::kPcieLinkSpeedMetric;
using collectors::kPcieLinkWidthMetric;
namespace {

// Answers false when either value is missing, so a device without a known maximum is not marked.
// Equal values are not below.
bool Below(std::optional<double> value, std::optional<double> max) {
  return value && max && *value < *max;
}

}  // namespace

std::string PcieSection(const SeriesIndex& index, Findings& findings) {
  // A device found in any of these three families is examined, even if it has no info series or no
  // link values.
  const auto devices = index.LabelValues(
      {kPcieDeviceInfoMetric, kPcieLinkSpeedMetric, kPcieAerErrorsMetric}, "device");
  // Without devices there is no section at all; with devices that are all in order the section
  // still appears, as a single sentence.
  if (devices.empty()) return "";
  HtmlTable table("", {"Device", "Name", "Slot", "Class", "Driver", "Speed", "Max speed", "Width",
                       "Max width", "Correctable", "Non-fatal", "Fatal", "Below this port"});
  table.ReportTo(findings, "pcie", "PCIe links and errors");
  std::size_t shown = 0;
  for (const std::string& device : devices) {
    const auto value = [&](std::string_view family) {
      return index.Value(family, {{"device", device}});
    };
    const auto aer = [&](std::string_view family, std::string_view severity) {
      return index.Value(family, {{"device", device}, {"severity", severity}});
    };
    const auto speed = value(kPcieLinkSpeedMetric);
    const auto maxSpeed = value(kPcieLinkMaxSpeedMetric);
    const auto width = value(kPcieLinkWidthMetric);
    const auto maxWidth = value(kPcieLinkMaxWidthMetric);
    // A port with no lane up has nothing behind it (an empty hot-plug slot).
    const bool slower = Below(speed, maxSpeed) && width > 0.0;
    // A width of 8 with a maximum of 16 is narrower, while 0 of 16 is not. A missing width fails
    // the first test too, since an empty optional compares less than any number.
    const bool narrower = width > 0.0 && Below(width, maxWidth);
    // Stays empty if no severity has a series, which keeps "no counter" apart from a total of 0.
    // Counts of 2 and 3 with the third missing give 5.
    std::optional<double> reported;
    for (const auto severity : kAerSeverities) {
      if (const auto total = aer(kPcieAerRootportErrorsMetric, severity)) {
        reported = reported.value_or(0) + *total;
      }
    }
    // The positions carry the meaning: kAerSeverities has to keep the order correctable,
    // non-fatal, fatal, or counts land under the wrong heading with the wrong mark.
    const auto correctable = aer(kPcieAerErrorsMetric, kAerSeverities[0]);
    const auto nonfatal = aer(kPcieAerErrorsMetric, kAerSeverities[1]);
    const auto fatal = aer(kPcieAerErrorsMetric, kAerSeverities[2]);
    // Missing counters do not keep a device in the table, because an empty optional is never
    // greater than 0.0. One true condition is enough for a row.
    if (!slower && !narrower && !(correctable > 0.0) && !(nonfatal > 0.0) && !(fatal > 0.0) &&
        !(reported > 0.0)) {
      continue;
    }
    ++shown;
    const auto* info = index.Find(kPcieDeviceInfoMetric, {{"device", device}});
    // Yields empty text when the device has no info series, so its row still shows the link and
    // error values.
    const auto text = [info](std::string_view label) {
      return info == nullptr ? std::string_view() : LabelOf(*info, label);
    };
    // For display only: 8e9 is shown as 8 GT/s, while the comparisons above use the raw values.
    const auto gigatransfers = [](std::optional<double> v) {
      return v ? std::optional<double>(*v / 1e9) : std::nullopt;
    };
    table.AddRow(
        {TextCell(device), TextCell(text("name")), TextCell(text("slot")), TextCell(text("class")),
         TextCell(text("driver")),
         NumberCell(gigatransfers(speed), "GT/s", slower ? Mark::Warning : Mark::None),
         NumberCell(gigatransfers(maxSpeed), "GT/s"),
         NumberCell(width, "", narrower ? Mark::Warning : Mark::None), NumberCell(maxWidth),
         NumberCell(correctable, "", correctable > 0.0 ? Mark::Warning : Mark::None),
         NumberCell(nonfatal, "", nonfatal > 0.0 ? Mark::Critical : Mark::None),
         NumberCell(fatal, "", fatal > 0.0 ? Mark::Critical : Mark::None),
         NumberCell(reported, "", reported > 0.0 ? Mark::Warning : Mark::None)},
        text("name").empty() ? device : device + " " + std::string(text("name")));
  }
  // The first number counts the devices before the filter, the second the rows kept: 40 devices
  // with two in trouble read "40 PCI devices; 2 with a link below its maximum or AER errors".
  const std::string summary =
      shown == 0
          ? fmt::format("<p>{} PCI devices, every link at its maximum, no AER errors.</p>\n",
                        devices.size())
          : fmt::format("<p>{} PCI devices; {} with a link below its maximum or AER errors:</p>\n",
                        devices.size(), shown);
  return Section("pcie", "PCIe links and errors", summary + (shown == 0 ? "" : table.Render()));
}

}  // namespace quillmon::web
