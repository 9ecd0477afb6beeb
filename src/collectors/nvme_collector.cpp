#include "collectors/nvme_collector.h"

#include <array>
#include <vector>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// The attribute files of a controller, in reading order; their values follow
// the "device" label in the same order.
constexpr std::array<const char*, 4> kAttributeFiles = {"firmware_rev", "model", "serial", "state"};

// The label values of one controller: its name, then one per attribute file.
using ControllerLabels = std::vector<std::string>;

// A controller whose driver lacks an attribute file keeps an empty label
// for it; any other failure leaves the controller out, naming the file.
Result<ControllerLabels> ReadController(const std::string& classDir, const std::string& name,
                                        sysfs::HeldFiles& held) {
  // Directory names are kernel text too.
  ControllerLabels labels{ToValidUtf8(name)};
  const sysfs::Dir dir(classDir + '/' + name, &held);
  for (const char* file : kAttributeFiles) {
    const sysfs::FilePath path(dir, file);
    auto value = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(path, sysfs::kMissing), path);
    if (!value) return Fail(value.error());
    // Firmware strings are free text; one odd byte must not fail the scrape.
    labels.push_back(*value ? ToValidUtf8(**value) : std::string());
  }
  return labels;
}

// Every controller in name order, read in parallel on `readers`, each with
// its labels or the failure that left it out; an error when the class
// cannot be listed. The files are read through those `held` keeps open.
Result<std::vector<Result<ControllerLabels>>> ReadNVMeClass(const std::string& sysRoot,
                                                            ReaderPool& readers,
                                                            sysfs::HeldFiles& held) {
  const std::string classDir = sysRoot + "/class/nvme";
  auto entries = sysfs::ListDir(classDir);
  if (!entries) return Fail(entries.error());
  return readers.ReadEach<Result<ControllerLabels>>(entries->size(), [&](std::size_t i) {
    return ReadController(classDir, (*entries)[i], held);
  });
}

}  // namespace

NVMeCollector::NVMeCollector(std::string sysRoot, std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      info_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kNvmeInfoMetric),
          "Non-numeric data from /sys/class/nvme/<device>, value is always 1.",
          {"device", "firmware_revision", "model", "serial", "state"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void NVMeCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  const auto pass = fs_.Held().BeginPass();
  auto controllers = ReadNVMeClass(fs_.Path(), *readers_, fs_.Held());
  if (!controllers) return sink.DroppedOutput(controllers.error());
  for (ControllerLabels& labels : ServedDevices(std::move(*controllers), sink)) {
    sink.Emit(metrics::Sample::New(info_, 1, std::move(labels)));
  }
}

}  // namespace quillmon::collectors
