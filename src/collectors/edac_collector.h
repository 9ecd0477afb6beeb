#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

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

  // The first counter that cannot be read or parsed ends the scrape's EDAC
  // output; samples emitted before it stay.
  void Collect(metrics::SampleSink& sink) override;

 private:
  // Each returns false when a file failed and the scrape must stop.
  bool collectController(const std::string& path, metrics::SampleSink& sink) const;
  bool collectRows(const sysfs::Dir& controllerDir, const std::string& controller,
                   metrics::SampleSink& sink) const;
  bool emitCount(const sysfs::FilePath& file, const metrics::DescriptorPtr& desc,
                 std::initializer_list<std::string_view> labelValues,
                 metrics::SampleSink& sink) const;

  std::string sysRoot_;
  metrics::DescriptorPtr ceCount_;
  metrics::DescriptorPtr ueCount_;
  metrics::DescriptorPtr csRowCECount_;
  metrics::DescriptorPtr csRowUECount_;
};

std::shared_ptr<EdacCollector> NewEdacCollector(std::string sysRoot = "/sys");

}  // namespace quillmon::collectors
