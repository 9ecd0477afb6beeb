#pragma once

#include <string>

#include "web/series_index.h"

namespace quillmon::web {

// The sections of the overview page. Each returns the HTML of one
// <section>, or an empty text when the gathering holds none of its hardware.
std::string DmiSection(const SeriesIndex& index);
std::string HwmonSection(const SeriesIndex& index);
std::string ThermalSection(const SeriesIndex& index);
std::string PowerSupplySection(const SeriesIndex& index);
std::string MdSection(const SeriesIndex& index);
std::string EdacSection(const SeriesIndex& index);
// The memory slots with their EDAC errors (overview_dimms.cpp).
std::string DimmSection(const SeriesIndex& index);
std::string NvmeSection(const SeriesIndex& index);
// The drives with wear and spare, from the NVMe health logs.
std::string NvmeHealthSection(const SeriesIndex& index);
std::string GpuSection(const SeriesIndex& index);
std::string WatchdogSection(const SeriesIndex& index);
std::string PcieSection(const SeriesIndex& index);
std::string CpuThrottleSection(const SeriesIndex& index);

// A section: its heading, then the given HTML (escaped by the caller).
std::string Section(std::string_view id, std::string_view heading, std::string_view body);

}  // namespace quillmon::web
