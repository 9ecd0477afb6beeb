#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kEdacCorrectableErrorsTotalMetric =
    "node_edac_correctable_errors_total";
inline constexpr std::string_view kEdacUncorrectableErrorsTotalMetric =
    "node_edac_uncorrectable_errors_total";
inline constexpr std::string_view kEdacCsrowCorrectableErrorsTotalMetric =
    "node_edac_csrow_correctable_errors_total";
inline constexpr std::string_view kEdacCsrowUncorrectableErrorsTotalMetric =
    "node_edac_csrow_uncorrectable_errors_total";

// Reads an EDAC counter file: the whole content, less one final newline, as
// an unsigned decimal 64-bit integer. Nothing else is trimmed, so stray
// spaces or a second newline fail the parse. A read error is returned as the
// reader gave it; a parse error reads "failed to parse uint from <path>: ...".
Result<std::uint64_t> ReadEdacCounter(const sysfs::FilePath& path);

// The digits after the last ".../devices/system/edac/mc/mc" of a controller
// path, as they stand ("0", "007"); empty when there are none.
std::string EdacControllerNumber(std::string_view path);
// The digits after "csrow" of the last ".../edac/mc/mc<digits>/csrow" of a
// csrow path; empty when there are none.
std::string EdacCsrowNumber(std::string_view path);

// Corrected and uncorrected memory errors per memory controller and per
// chip-select row, read from the EDAC class below the sysfs root at every
// scrape. Keeps no state between scrapes.
class EdacCollector : public metrics::Metric {
 public:
  explicit EdacCollector(std::string sysRoot = "/sys");

  // A controller whose counter cannot be read or parsed is left out alone
  // and reported; a counter file the driver does not offer is left out.
  void Collect(metrics::SampleSink& sink) override;

 private:
  // One counter of a controller, read and not yet emitted.
  struct Count {
    const metrics::DescriptorPtr* desc;
    std::vector<std::string> labels;
    std::uint64_t value;
  };

  // Every counter of the controller directory `path`, or the first failure.
  Result<std::vector<Count>> readController(const std::string& path) const;
  Result<void> addCount(const sysfs::FilePath& file, const metrics::DescriptorPtr& desc,
                        std::vector<std::string> labels, std::vector<Count>& counts) const;

  sysfs::Root fs_;
  metrics::DescriptorPtr ceCount_;
  metrics::DescriptorPtr ueCount_;
  metrics::DescriptorPtr csRowCECount_;
  metrics::DescriptorPtr csRowUECount_;
};

}  // namespace quillmon::collectors
