#include "collectors/nvme_collector.h"

#include <array>
#include <vector>

#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// The attribute files of a controller, in reading order; their values follow
// the "device" label in the same order.
constexpr std::array<const char*, 4> kAttributeFiles = {"firmware_rev", "model", "serial", "state"};

// The label values of one controller: its name, then one per attribute file.
using ControllerLabels = std::vector<std::string>;

Result<std::vector<ControllerLabels>> ReadNVMeClass(const std::string& sysRoot) {
  const std::string classDir = sysRoot + "/class/nvme";
  auto entries = sysfs::ListDir(classDir);
  if (!entries) return Fail(entries.error());
  std::vector<ControllerLabels> controllers;
  controllers.reserve(entries->size());
  for (const std::string& name : *entries) {
    // Directory names are kernel text too.
    ControllerLabels labels{ToValidUtf8(name)};
    for (const char* file : kAttributeFiles) {
      auto value = sysfs::ReadAttribute(classDir + "/" + name + "/" + file);
      if (!value) return Fail(value.error());
      // Firmware strings are free text; one odd byte must not fail the scrape.
      labels.push_back(ToValidUtf8(*value));
    }
    controllers.push_back(std::move(labels));
  }
  return controllers;
}

}  // namespace

NVMeCollector::NVMeCollector(std::string sysRoot)
    : fs_(std::move(sysRoot)),
      info_(metrics::MetricDescriptor::New(
          "node_nvme_info", "Non-numeric data from /sys/class/nvme/<device>, value is always 1.",
          {"device", "firmware_revision", "model", "serial", "state"})) {}

void NVMeCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  auto controllers = ReadNVMeClass(fs_.Path());
  if (!controllers) return sink.DroppedOutput(controllers.error());
  for (ControllerLabels& labels : *controllers) {
    sink.Emit(metrics::Sample::New(info_, metrics::MetricKind::Gauge, 1, std::move(labels)));
  }
}

std::shared_ptr<NVMeCollector> NewNVMeCollector(std::string sysRoot) {
  return std::make_shared<NVMeCollector>(std::move(sysRoot));
}

}  // namespace quillmon::collectors
