#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"

// The texts of a PCI device's link and AER attributes, as drivers/pci writes
// them.
namespace quillmon::collectors {

// A link speed file (current_link_speed, max_link_speed) in transfers per
// second: "16.0 GT/s PCIe" and the older "8 GT/s" give 16e9 and 8e9. The
// kernel writes "Unknown" (older kernels "Unknown speed") for a link that
// reports no speed: nullopt. Any other text is an error naming it.
Result<std::optional<double>> ParseLinkSpeed(std::string_view text);

// One of aer_dev_correctable, aer_dev_nonfatal, aer_dev_fatal: a line
// "<error type> <count>" per type the kernel names ("RxErr 2", in older
// kernels "Receiver Error 2"), lines "<array>_bit[N] <count>" for unnamed
// bits that counted, and a last line "TOTAL_ERR_<severity> <count>": the
// number of error messages, which can be fewer than the errors they carry.
struct AerCounts {
  std::uint64_t total = 0;
  // In the file's order; the names as the kernel writes them.
  std::vector<std::pair<std::string, std::uint64_t>> types;

  bool operator==(const AerCounts&) const = default;
};

// Fails, quoting the line, on a line without a count, and when the
// TOTAL_ERR_ line is missing.
Result<AerCounts> ParseAerCounts(std::string_view text);

}  // namespace quillmon::collectors
