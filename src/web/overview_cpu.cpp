// CPU throttling per package on the overview: how often and how long the
// package and its cores were slowed for heat, and the range of the CPUs'
// current frequencies.
#include <algorithm>

#include "collectors/cpufreq_collector.h"
#include "collectors/thermal_throttle_collector.h"
#include "web/html_table.h"
#include "web/overview_sections.h"

namespace quillmon::web {

using collectors::kCpuCoreThrottleSecondsMetric;
using collectors::kCpuCoreThrottlesMetric;
using collectors::kCpuFrequencyMaxMetric;
using collectors::kCpuFrequencyMetric;
using collectors::kCpuPackageThrottleSecondsMetric;
using collectors::kCpuPackageThrottlesMetric;
namespace {

// The sum of `family` over the series of one package; nullopt for none.
std::optional<double> PackageSum(const SeriesIndex& index, std::string_view family,
                                 std::string_view package) {
  // Stays unset until a series of the package turns up, so a package without any shows a dash, not
  // 0. Two series of 3 and 4 give 7.
  std::optional<double> sum;
  for (const auto& series : index.Series(family)) {
    if (LabelOf(series, "package") == package) sum = sum.value_or(0) + series.value;
  }
  return sum;
}

std::optional<double> Megahertz(std::optional<double> hertz) {
  return hertz ? std::optional<double>(*hertz / 1e6) : std::nullopt;
}

}  // namespace

// Builds one table with a row per package and one with a single row for all CPUs. Only the first
// reports to `findings`; the frequencies carry no marks.
std::string CpuThrottleSection(const SeriesIndex& index, Findings& findings) {
  HtmlTable packages("Thermal throttling since boot",
                     {"Package", "Package throttles", "Package throttled", "Cores",
                      "Cores throttled", "Core throttles", "Core time throttled"});
  packages.ReportTo(findings, "cpu", "CPU throttling and frequency");
  // Both throttle families are searched, so a package that has only core counters can still get a
  // row, with a dash for its own count.
  for (const auto& package :
       index.LabelValues({kCpuPackageThrottlesMetric, kCpuCoreThrottlesMetric}, "package")) {
    const auto throttles = index.Value(kCpuPackageThrottlesMetric, {{"package", package}});
    // Cores are counted as series of the core throttle family. Values 0, 5 and 2 give 3 cores, 2
    // of them throttled, and 7 core throttles in the sum below.
    std::size_t cores = 0;
    std::size_t throttled = 0;
    for (const auto& series : index.Series(kCpuCoreThrottlesMetric)) {
      if (LabelOf(series, "package") != package) continue;
      ++cores;
      if (series.value > 0) ++throttled;
    }
    const auto coreThrottles = PackageSum(index, kCpuCoreThrottlesMetric, package);
    // An absent count compares as less than 0.0, so it shows as a dash without a mark. The times
    // and the core sum stay unmarked, which keeps them out of the finding's text.
    packages.AddRow(
        {TextCell(package), NumberCell(throttles, "", throttles > 0.0 ? Mark::Warning : Mark::None),
         NumberCell(index.Value(kCpuPackageThrottleSecondsMetric, {{"package", package}}), "s"),
         NumberCell(static_cast<double>(cores)),
         NumberCell(static_cast<double>(throttled), "", throttled > 0 ? Mark::Warning : Mark::None),
         NumberCell(coreThrottles),
         NumberCell(PackageSum(index, kCpuCoreThrottleSecondsMetric, package), "s")},
        "package " + package);
  }
  HtmlTable frequencies("Frequencies", {"CPUs", "Lowest now", "Highest now", "Hardware max"});
  const auto current = index.Series(kCpuFrequencyMetric);
  // minmax needs at least one element, so without current frequencies the table stays empty and is
  // left out, even when hardware maxima exist.
  if (!current.empty()) {
    const auto [low, high] = std::ranges::minmax(current, {}, &metrics::SeriesValue::value);
    std::optional<double> hardwareMax;
    for (const auto& series : index.Series(kCpuFrequencyMaxMetric)) {
      // The first series is compared with itself, so no made-up start value can win. With no
      // series the maximum stays unset and shows as a dash.
      hardwareMax = std::max(hardwareMax.value_or(series.value), series.value);
    }
    frequencies.AddRow(
        {NumberCell(static_cast<double>(current.size())), NumberCell(Megahertz(low.value), "MHz"),
         NumberCell(Megahertz(high.value), "MHz"), NumberCell(Megahertz(hardwareMax), "MHz")});
  }
  std::string body;
  if (!packages.Empty()) body += packages.Render();
  if (!frequencies.Empty()) body += frequencies.Render();
  // An empty result leaves out the whole section, its heading included.
  return body.empty() ? "" : Section("cpu", "CPU throttling and frequency", body);
}

}  // namespace quillmon::web
