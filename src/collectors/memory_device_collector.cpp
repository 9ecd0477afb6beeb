/*
 * Turns the SMBIOS memory device records under the sysfs root into labelled samples. The
 * constructor reads them through read() and keeps the result only if it is complete; Collect()
 * then serves that copy without touching the files. Otherwise Collect() calls read() again,
 * filters the results through ServedDevices(), which also gets the sink, and hands the remainder
 * to emit(). The kept copy is written only during construction, so overlapping scrapes can share
 * it without a lock.
 */
#include "collectors/memory_device_collector.h"

#include <fmt/format.h>

#include <algorithm>

#include "collectors/device_failures.h"

namespace quillmon::collectors {
namespace {

// The labels that name the slot, on both families.
const std::vector<std::string> kSlotLabels = {"handle", "locator", "bank_locator"};

// The order here is a contract with emit(), which lists its values by position: the three slot
// labels, then the module's, then the serial number last because it is optional.
std::vector<std::string> InfoLabels(bool withSerial) {
  std::vector<std::string> labels = kSlotLabels;
  for (const char* label :
       {"type", "form_factor", "manufacturer", "part_number", "configured_speed"}) {
    labels.emplace_back(label);
  }
  if (withSerial) labels.emplace_back("serial_number");
  return labels;
}

}  // namespace

MemoryDeviceCollector::MemoryDeviceCollector(std::string sysRoot, bool withSerial)
    : fs_(std::move(sysRoot)),
      withSerial_(withSerial),
      info_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kMemoryDeviceInfoMetric),
          "A metric with a constant '1' value labeled by the SMBIOS description of this memory "
          "slot and the module in it; configured_speed is in MT/s.",
          InfoLabels(withSerial))),
      size_(metrics::MetricDescriptor::New(metrics::MetricKind::Gauge,
                                           std::string(kMemoryDeviceSizeBytesMetric),
                                           "Size of the memory module in this slot in bytes, 0 "
                                           "for an empty slot.",
                                           kSlotLabels)) {
  auto reads = read();
  // One failed record discards the whole reading: with 7 good records out of 8, atStart_ stays
  // empty, so later scrapes read again and can still report the eighth.
  if (reads.empty() || !std::ranges::all_of(reads, [](const auto& r) { return r.has_value(); })) {
    return;
  }
  // Each result holds a value by now, so the dereference is valid. A non-empty atStart_ is also
  // what tells Collect() that the reading was complete.
  for (auto& device : reads) atStart_.push_back(std::move(*device));
}

std::vector<Result<SmbiosMemoryDevice>> MemoryDeviceCollector::read() {
  std::vector<Result<SmbiosMemoryDevice>> reads;
  if (!fs_.Found()) return reads;
  // A host without the directory has no SMBIOS tables: no records.
  for (const std::string& entry :
       sysfs::EntriesStartingWith(fs_.Path() + "/firmware/dmi/entries", "17-", true)) {
    const std::string path = entry + "/raw";
    auto record = sysfs::ReadWholeAttribute(path);
    if (!record) {
      reads.push_back(Fail(record.error()));
      continue;
    }
    auto device = ParseSmbiosMemoryDevice(*record);
    // The parser is given only the record's bytes, so its error gets the path here; a bad record
    // takes one place in the list and the loop goes on.
    reads.push_back(device ? std::move(device) : Fail(device.error().Wrap(path)));
  }
  return reads;
}

void MemoryDeviceCollector::Collect(metrics::SampleSink& sink) {
  if (!atStart_.empty()) return emit(atStart_, sink);
  // This scrape reads for itself and keeps nothing, so overlapping scrapes
  // share no state.
  emit(ServedDevices(read(), sink), sink);
}

void MemoryDeviceCollector::emit(const std::vector<SmbiosMemoryDevice>& devices,
                                 metrics::SampleSink& sink) const {
  for (const SmbiosMemoryDevice& device : devices) {
    // Padded to four upper-case hex digits, so handle 17 becomes 0x0011; both families use this
    // same text, which lets their samples be joined.
    const std::string handle = fmt::format("0x{:04X}", device.handle);
    std::vector<std::string> info = {handle,
                                     device.locator,
                                     device.bankLocator,
                                     device.type,
                                     device.formFactor,
                                     device.manufacturer,
                                     device.partNumber,
                                     device.configuredSpeed};
    // The same flag decided the label names in InfoLabels(), so names and values stay equal in
    // number.
    if (withSerial_) info.push_back(device.serialNumber);
    sink.Emit(metrics::Sample::New(info_, 1, info));
    // A record without a size still has its info sample. A size of 0 is a value, not an absence,
    // and is emitted.
    if (device.sizeBytes) {
      sink.Emit(metrics::Sample::New(size_, static_cast<double>(*device.sizeBytes),
                                     {handle, device.locator, device.bankLocator}));
    }
  }
}

}  // namespace quillmon::collectors
