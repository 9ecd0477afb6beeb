#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kDmiInfoMetric = "node_dmi_info";

// The firmware's DMI identity strings as one "node_dmi_info" sample. The
// strings are read once, at construction; while that reading found nothing
// or failed, every scrape reads the directory afresh for itself and reports
// a failure.
class DMICollector : public metrics::Metric {
 public:
  explicit DMICollector(std::string sysRoot = "/sys");
  void Collect(metrics::SampleSink& sink) override;

 private:
  // What one reading of class/dmi/id found: the labels whose attribute was
  // read and their values; no descriptor when nothing was found.
  struct Info {
    metrics::DescriptorPtr infoDesc;
    std::vector<std::string> labels;
    std::vector<std::string> values;
  };

  Result<Info> readInfo();
  static void emitInfo(const Info& info, metrics::SampleSink& sink);

  sysfs::Root fs_;
  Info info_;
};

}  // namespace quillmon::collectors
