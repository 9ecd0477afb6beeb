#pragma once

#include <string>

#include "web/html_table.h"
#include "web/series_index.h"

namespace quillmon::web {

// The sections of the overview page. Each returns the HTML of one
// <section>, or an empty text when the gathering holds none of its hardware,
// and records its red and amber rows in `findings`.
std::string DmiSection(const SeriesIndex& index, Findings& findings);
std::string HwmonSection(const SeriesIndex& index, Findings& findings);
std::string ThermalSection(const SeriesIndex& index, Findings& findings);
std::string PowerSupplySection(const SeriesIndex& index, Findings& findings);
std::string MdSection(const SeriesIndex& index, Findings& findings);
std::string EdacSection(const SeriesIndex& index, Findings& findings);
// The memory slots with their EDAC errors (overview_dimms.cpp).
std::string DimmSection(const SeriesIndex& index, Findings& findings);
std::string NvmeSection(const SeriesIndex& index, Findings& findings);
// The drives with wear and spare, from the NVMe health logs.
std::string NvmeHealthSection(const SeriesIndex& index, Findings& findings);
std::string GpuSection(const SeriesIndex& index, Findings& findings);
std::string WatchdogSection(const SeriesIndex& index, Findings& findings);
std::string PcieSection(const SeriesIndex& index, Findings& findings);
std::string CpuThrottleSection(const SeriesIndex& index, Findings& findings);

// A section: its heading, then the given HTML (escaped by the caller).
std::string Section(std::string_view id, std::string_view heading, std::string_view body);

}  // namespace quillmon::web
