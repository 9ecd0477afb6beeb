// The memory slots of the overview: the SMBIOS inventory joined with the
// per-DIMM EDAC counters, so that a failing DIMM shows with the slot to
// pull.
#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "collectors/edac_collector.h"
#include "collectors/memory_device_collector.h"
#include "http/html_escape.h"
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

// A cell with nothing to show.
const Cell kDash{"&ndash;"};

// One EDAC DIMM (or rank) and its counts.
struct EdacDimm {
  std::string controller;
  std::string dimm;
  std::string label;
  std::string location;
  std::optional<double> correctable{};
  std::optional<double> uncorrectable{};
  bool joined = false;  // shown in a slot's row already
};

// The EDAC DIMMs in the kernel's order: mc2 before mc10, dimm2 before dimm10.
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
  std::ranges::sort(dimms, [](const EdacDimm& a, const EdacDimm& b) {
    const NaturalLess less;
    if (a.controller != b.controller) return less(a.controller, b.controller);
    return less(a.dimm, b.dimm);
  });
  return dimms;
}

// What the firmware says of the module: "DDR4 3200 MT/s Samsung M393A2K43DB3-CWE".
std::string ModuleText(const metrics::SeriesValue& slot) {
  std::string text;
  const auto add = [&](std::string_view part, std::string_view unit = "") {
    if (part.empty()) return;
    if (!text.empty()) text += ' ';
    text.append(part).append(unit);
  };
  add(LabelOf(slot, "type"));
  add(LabelOf(slot, "configured_speed"), " MT/s");
  add(LabelOf(slot, "manufacturer"));
  add(LabelOf(slot, "part_number"));
  return text;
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

// A text with a second, dimmed one below it when there is one.
Cell TwoLineCell(std::string_view text, std::string_view below) {
  if (text.empty() && below.empty()) return kDash;
  std::string html = text.empty() ? "&ndash;" : http::HtmlText(text);
  if (!below.empty()) html += "<br><span class=\"dim\">" + http::HtmlText(below) + "</span>";
  return {std::move(html)};
}

void AddDimmCells(std::vector<Cell>& row, const EdacDimm* dimm) {
  if (dimm == nullptr) {
    row.insert(row.end(), 3, kDash);
    return;
  }
  row.push_back(TwoLineCell("mc" + dimm->controller + "/" + dimm->dimm, dimm->location));
  row.push_back(
      NumberCell(dimm->correctable, "", dimm->correctable > 0.0 ? Mark::Warning : Mark::None));
  row.push_back(
      NumberCell(dimm->uncorrectable, "", dimm->uncorrectable > 0.0 ? Mark::Critical : Mark::None));
}

}  // namespace

std::string DimmSection(const SeriesIndex& index, Findings& findings) {
  std::vector<EdacDimm> dimms = EdacDimms(index);
  // A slot shows its bank below it, a DIMM its location; a DIMM that no
  // slot names shows its driver's label in place of the slot.
  HtmlTable table("", {"Slot", "Size", "Module", "EDAC DIMM", "Correctable", "Uncorrectable"});
  table.ReportTo(findings, "dimms", "Memory slots");
  // The slots in the firmware's order of its structures.
  const auto inventory = index.Series(kMemoryDeviceInfoMetric);
  std::vector<const metrics::SeriesValue*> slots;
  for (const auto& slot : inventory) slots.push_back(&slot);
  std::ranges::sort(slots, NaturalLess(),
                    [](const metrics::SeriesValue* slot) { return LabelOf(*slot, "handle"); });
  for (const metrics::SeriesValue* slot : slots) {
    const auto locator = LabelOf(*slot, "locator");
    const auto bank = LabelOf(*slot, "bank_locator");
    const auto size =
        index.Value(kMemoryDeviceSizeBytesMetric, {{"handle", LabelOf(*slot, "handle")}});
    std::vector<Cell> row = {TwoLineCell(locator, bank),
                             size == 0.0 ? Cell{"empty"} : BytesCell(size),
                             TextCell(ModuleText(*slot))};
    EdacDimm* dimm = DimmOfSlot(dimms, locator, bank);
    if (dimm != nullptr) dimm->joined = true;
    AddDimmCells(row, dimm);
    table.AddRow(std::move(row), locator);
  }
  // The DIMMs no slot names (no inventory, or labels of the driver's own
  // making), with what EDAC knows of them.
  for (const EdacDimm& dimm : dimms) {
    if (dimm.joined) continue;
    const auto size = index.Value(kEdacDimmSizeBytesMetric,
                                  {{"controller", dimm.controller}, {"dimm", dimm.dimm}});
    std::vector<Cell> row = {TwoLineCell(dimm.label, "EDAC label"), BytesCell(size), kDash};
    AddDimmCells(row, &dimm);
    table.AddRow(std::move(row), fmt::format("mc{}/{} {}", dimm.controller, dimm.dimm, dimm.label));
  }
  return table.Empty() ? "" : Section("dimms", "Memory slots", table.Render());
}

}  // namespace quillmon::web
