#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "collectors/smbios_memory_device.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kMemoryDeviceInfoMetric = "node_memory_device_info";
inline constexpr std::string_view kMemoryDeviceSizeBytesMetric = "node_memory_device_size_bytes";

// The memory inventory: one node_memory_device_info and one
// node_memory_device_size_bytes per SMBIOS memory device record (a slot,
// filled or not) below <sysRoot>/firmware/dmi/entries. The records are
// root's alone to read (CAP_DAC_READ_SEARCH, which the packaged unit
// grants, is enough) and are read once, at construction; while that reading
// found nothing or left a record out, every scrape reads them afresh for
// itself and reports each record it leaves out.
class MemoryDeviceCollector : public metrics::Metric {
 public:
  // `withSerial`: the serial_number label too.
  explicit MemoryDeviceCollector(std::string sysRoot = "/sys", bool withSerial = false);
  void Collect(metrics::SampleSink& sink) override;

 private:
  // Every record, parsed, or the failure that leaves it out; in byte order
  // of the entries' names.
  std::vector<Result<SmbiosMemoryDevice>> read();
  void emit(const std::vector<SmbiosMemoryDevice>& devices, metrics::SampleSink& sink) const;

  sysfs::Root fs_;
  const bool withSerial_;
  metrics::DescriptorPtr info_;
  metrics::DescriptorPtr size_;
  // The reading at construction when it found records and left none out.
  std::vector<SmbiosMemoryDevice> atStart_;
};

}  // namespace quillmon::collectors
