// The overview's NVMe drive health: per controller its wear and spare
// beside the warnings and errors of its health log, the drives that need a
// look marked.
#include "collectors/nvme_health_collector.h"
#include "web/html_table.h"
#include "web/overview_sections.h"

namespace quillmon::web {

using collectors::kNvmeAvailableSpareRatioMetric;
using collectors::kNvmeAvailableSpareThresholdRatioMetric;
using collectors::kNvmeCriticalWarningMetric;
using collectors::kNvmeErrorLogEntriesTotalMetric;
using collectors::kNvmeHealthUpMetric;
using collectors::kNvmeMediaErrorsTotalMetric;
using collectors::kNvmePercentageUsedRatioMetric;
using collectors::kNvmeTemperatureCelsiusMetric;
namespace {

// Wear past 90 % of the rated life is the alerting rules' warning; past
// 100 % the drive is beyond it.
constexpr double kWearWarning = 0.9;
constexpr double kWearCritical = 1.0;
// Spare within ten points above its threshold is close to the controller's
// own warning.
constexpr double kSpareMargin = 0.1;

std::optional<double> Percent(std::optional<double> ratio) {
  if (!ratio) return std::nullopt;
  return *ratio * 100;
}

Mark WearMark(std::optional<double> used) {
  if (!used) return Mark::None;
  if (*used >= kWearCritical) return Mark::Critical;
  return *used > kWearWarning ? Mark::Warning : Mark::None;
}

Mark SpareMark(std::optional<double> spare, std::optional<double> threshold) {
  if (!spare || !threshold) return Mark::None;
  if (*spare < *threshold) return Mark::Critical;
  return *spare < *threshold + kSpareMargin ? Mark::Warning : Mark::None;
}

}  // namespace

std::string NvmeHealthSection(const SeriesIndex& index, Findings& findings) {
  HtmlTable table("", {"Drive", "Health log", "Critical warning", "Temperature", "Spare",
                       "Spare threshold", "Wear", "Media errors", "Error log entries"});
  table.ReportTo(findings, "nvme-health", "NVMe drive health");
  for (const auto& device : index.LabelValues({kNvmeHealthUpMetric}, "device")) {
    const auto value = [&](std::string_view family) {
      return index.Value(family, {{"device", device}});
    };
    const bool read = value(kNvmeHealthUpMetric) == 1.0;
    const auto warning = value(kNvmeCriticalWarningMetric);
    const auto spare = value(kNvmeAvailableSpareRatioMetric);
    const auto threshold = value(kNvmeAvailableSpareThresholdRatioMetric);
    const auto used = value(kNvmePercentageUsedRatioMetric);
    const auto mediaErrors = value(kNvmeMediaErrorsTotalMetric);
    table.AddRow(
        {TextCell(device),
         // The values of a drive that was not read are its last reading.
         TextCell(read ? "read" : "not read: last reading", read ? Mark::None : Mark::Warning),
         NumberCell(warning, "", warning > 0.0 ? Mark::Critical : Mark::None),
         NumberCell(
             index.Value(kNvmeTemperatureCelsiusMetric, {{"device", device}, {"sensor", ""}}),
             "°C"),
         NumberCell(Percent(spare), "%", SpareMark(spare, threshold)),
         NumberCell(Percent(threshold), "%"), NumberCell(Percent(used), "%", WearMark(used)),
         NumberCell(mediaErrors, "", mediaErrors > 0.0 ? Mark::Warning : Mark::None),
         NumberCell(value(kNvmeErrorLogEntriesTotalMetric))},
        device);
  }
  return table.Empty() ? "" : Section("nvme-health", "NVMe drive health", table.Render());
}

}  // namespace quillmon::web
