// The memory slots of the overview: the SMBIOS inventory joined with the
// per-DIMM EDAC counters, so that a failing DIMM shows with the slot to
// pull.
#include <map>
#include <optional>
#include <string>

#include "collectors/edac_collector.h"
#include "collectors/memory_device_collector.h"
#include "web/html_table.h"
#include "web/overview_sections.h"

namespace quillmon::web {

using collectors::kEdacDimmCorrectableErrorsTotalMetric;
using collectors::kEdacDimmInfoMetric;
using collectors::kEdacDimmSizeBytesMetric;
using collectors::kEdacDimmUncorrectableErrorsTotalMetric;
using collectors::kMemoryDeviceInfoMetric;
using collectors::kMemoryDeviceSizeBytesMetric;
namespace {

// One EDAC DIMM (or rank) and its counts.
struct EdacDimm {
  std::string controller;
  std::string dimm;
  std::string label;
  std::string location;
  std::optional<double> correctable;
  std::optional<double> uncorrectable;
  bool joined = false;  // shown in a slot's row already
};

std::vector<EdacDimm> EdacDimms(const SeriesIndex& index) {
  std::vector<EdacDimm> dimms;
  for (const auto& series : index.Series(kEdacDimmInfoMetric)) {
    EdacDimm dimm{std::string(LabelOf(series, "controller")), std::string(LabelOf(series, "dimm")),
                  std::string(LabelOf(series, "label")), std::string(LabelOf(series, "location"))};
    const std::initializer_list<LabelMatch> match = {{"controller", dimm.controller},
                                                     {"dimm", dimm.dimm}};
    dimm.correctable = index.Value(kEdacDimmCorrectableErrorsTotalMetric, match);
    dimm.uncorrectable = index.Value(kEdacDimmUncorrectableErrorsTotalMetric, match);
    dimms.push_back(std::move(dimm));
  }
  return dimms;
}

// The EDAC DIMM a slot's locator names: drivers that label from the
// firmware write the locator, or the bank locator and the locator.
EdacDimm* DimmOfSlot(std::vector<EdacDimm>& dimms, std::string_view locator,
                     std::string_view bank) {
  if (locator.empty()) return nullptr;
  const std::string banked = std::string(bank) + " " + std::string(locator);
  for (EdacDimm& dimm : dimms) {
    if (!dimm.joined && (dimm.label == locator || (!bank.empty() && dimm.label == banked))) {
      return &dimm;
    }
  }
  return nullptr;
}

void AddErrorCells(std::vector<Cell>& row, const EdacDimm* dimm) {
  if (dimm == nullptr) {
    row.insert(row.end(), {Cell{"&ndash;"}, Cell{"&ndash;"}, NumberCell(std::nullopt),
                           NumberCell(std::nullopt)});
    return;
  }
  row.push_back(TextCell("mc" + dimm->controller + "/" + dimm->dimm));
  row.push_back(TextCell(dimm->location));
  row.push_back(
      NumberCell(dimm->correctable, "", dimm->correctable > 0.0 ? Mark::Warning : Mark::None));
  row.push_back(
      NumberCell(dimm->uncorrectable, "", dimm->uncorrectable > 0.0 ? Mark::Critical : Mark::None));
}

}  // namespace

std::string DimmSection(const SeriesIndex& index) {
  std::vector<EdacDimm> dimms = EdacDimms(index);
  HtmlTable table("", {"Slot", "Bank", "Size", "Type", "Manufacturer", "Part number", "Speed",
                       "EDAC DIMM", "Location", "Correctable", "Uncorrectable"});
  for (const auto& slot : index.Series(kMemoryDeviceInfoMetric)) {
    const auto locator = LabelOf(slot, "locator");
    const auto bank = LabelOf(slot, "bank_locator");
    const auto size =
        index.Value(kMemoryDeviceSizeBytesMetric, {{"handle", LabelOf(slot, "handle")}});
    const auto speed = LabelOf(slot, "configured_speed");
    std::vector<Cell> row = {
        TextCell(locator),
        TextCell(bank),
        size == 0.0 ? Cell{"empty"} : BytesCell(size),
        TextCell(LabelOf(slot, "type")),
        TextCell(LabelOf(slot, "manufacturer")),
        TextCell(LabelOf(slot, "part_number")),
        speed.empty() ? Cell{"&ndash;"} : TextCell(std::string(speed) + " MT/s")};
    EdacDimm* dimm = DimmOfSlot(dimms, locator, bank);
    if (dimm != nullptr) dimm->joined = true;
    AddErrorCells(row, dimm);
    table.AddRow(std::move(row));
  }
  // The DIMMs no slot names (no inventory, or labels of the driver's own
  // making), with what EDAC knows of them.
  for (const EdacDimm& dimm : dimms) {
    if (dimm.joined) continue;
    const auto size = index.Value(kEdacDimmSizeBytesMetric,
                                  {{"controller", dimm.controller}, {"dimm", dimm.dimm}});
    std::vector<Cell> row = {TextCell(dimm.label), Cell{"&ndash;"}, BytesCell(size),
                             Cell{"&ndash;"},      Cell{"&ndash;"}, Cell{"&ndash;"},
                             Cell{"&ndash;"}};
    AddErrorCells(row, &dimm);
    table.AddRow(std::move(row));
  }
  return table.Empty() ? "" : Section("dimms", "Memory slots", table.Render());
}

}  // namespace quillmon::web
