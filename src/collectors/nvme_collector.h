#pragma once

#include <memory>
#include <string>

#include "collectors/sysfs.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// One "node_nvme_info" sample per NVMe controller of class/nvme, labelled
// with its firmware revision, model, serial and state. The class is all or
// nothing: a controller that lacks one attribute hides every controller.
class NVMeCollector : public metrics::Metric {
 public:
  explicit NVMeCollector(std::string sysRoot = "/sys");
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  metrics::DescriptorPtr info_;
};

std::shared_ptr<NVMeCollector> NewNVMeCollector(std::string sysRoot = "/sys");

}  // namespace quillmon::collectors
