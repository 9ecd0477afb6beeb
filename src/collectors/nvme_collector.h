#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kNvmeInfoMetric = "node_nvme_info";

// One "node_nvme_info" sample per NVMe controller of class/nvme, labelled
// with its firmware revision, model, serial and state (empty for a file the
// driver does not offer). A controller whose file fails is left out alone.
// Controllers are read in parallel: an admin command behind one attribute
// holds one reader.
class NVMeCollector : public metrics::Metric {
 public:
  // `readers` null: the shared pool.
  explicit NVMeCollector(std::string sysRoot = "/sys",
                         std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  metrics::DescriptorPtr info_;
  std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
