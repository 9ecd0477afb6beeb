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
// with its firmware revision, model, serial and state. The class is all or
// nothing: a controller that lacks one attribute hides every controller.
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

std::shared_ptr<NVMeCollector> NewNVMeCollector(std::string sysRoot = "/sys",
                                                std::shared_ptr<ReaderPool> readers = nullptr);

}  // namespace quillmon::collectors
