/*
 * Turns the text of link speed and AER attributes into numbers, without opening a file itself. A
 * result is all or nothing: one AER line without a count discards the counts gathered before it.
 */
#include "collectors/pcie_text.h"

#include <fmt/format.h>

#include <charconv>

#include "util/file_read.h"
#include "util/go_quote.h"
#include "util/number_parse.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kTransfersUnit = " GT/s";
constexpr std::string_view kTotalPrefix = "TOTAL_ERR_";

}  // namespace

Result<std::optional<double>> ParseLinkSpeed(std::string_view text) {
  text = TrimSpace(text);
  if (text == "Unknown" || text == "Unknown speed") return std::optional<double>();
  const std::size_t unit = text.find(kTransfersUnit);
  const std::string_view rest =
      unit == std::string_view::npos ? "" : text.substr(unit + kTransfersUnit.size());
  // After the unit only the bus name may follow: "16.0 GT/s PCIe".
  const bool unitEnds = rest.empty() || rest == " PCIe";
  double gigatransfers = 0;
  if (unit != std::string_view::npos && unitEnds) {
    const std::string_view number = text.substr(0, unit);
    const auto [end, status] =
        std::from_chars(number.data(), number.data() + number.size(), gigatransfers);
    // from_chars stops at the first character it cannot use, so the end check is what rejects "8x
    // GT/s". "16.0 GT/s PCIe" leaves "16.0" here and gives 16e9; zero and negative speeds fail.
    if (status == std::errc() && end == number.data() + number.size() && gigatransfers > 0) {
      return std::optional<double>(gigatransfers * 1e9);
    }
  }
  return Fail(Error(fmt::format("unknown link speed {}", GoQuote(text))));
}

Result<AerCounts> ParseAerCounts(std::string_view text) {
  AerCounts counts;
  bool totalSeen = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = TrimSpace(text.substr(0, end));
    // On a last line without a newline, end is npos and end + 1 would wrap to 0, so the same line
    // would be parsed forever.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    // Older kernels' type names hold spaces: the count is the last word.
    const std::size_t space = line.rfind(' ');
    auto count = ParseDecimalUint(space == std::string_view::npos ? "" : line.substr(space + 1));
    if (!count) return Fail(Error(fmt::format("AER line {}: no count", GoQuote(line))));
    const std::string_view name = TrimSpace(line.substr(0, space));
    // The total stays out of types, so a sum over types does not count it again.
    if (name.starts_with(kTotalPrefix)) {
      counts.total = *count;
      totalSeen = true;
    } else {
      counts.types.emplace_back(name, *count);
    }
  }
  if (!totalSeen) return Fail(Error("AER counts without a TOTAL_ERR_ line"));
  return counts;
}

}  // namespace quillmon::collectors
