#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/device_filter.h"
#include "collectors/pcie_text.h"
#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kPcieLinkSpeedMetric =
    "node_pcie_link_speed_transfers_per_second";
inline constexpr std::string_view kPcieLinkMaxSpeedMetric =
    "node_pcie_link_max_speed_transfers_per_second";
inline constexpr std::string_view kPcieLinkWidthMetric = "node_pcie_link_width_lanes";
inline constexpr std::string_view kPcieLinkMaxWidthMetric = "node_pcie_link_max_width_lanes";
inline constexpr std::string_view kPcieAerErrorsMetric = "node_pcie_aer_errors_total";
inline constexpr std::string_view kPcieAerErrorTypeErrorsMetric =
    "node_pcie_aer_error_type_errors_total";
inline constexpr std::string_view kPcieAerRootportErrorsMetric =
    "node_pcie_aer_rootport_errors_total";
inline constexpr std::string_view kPcieDeviceInfoMetric = "node_pcie_device_info";

// The AER severities, as the "severity" label names them, in the order of
// PcieDevice's arrays.
inline constexpr std::array<std::string_view, 3> kAerSeverities = {"correctable", "nonfatal",
                                                                   "fatal"};

// One device below bus/pci/devices. A text the kernel leaves out (a file
// the device does not have) is empty; a number it leaves out is nullopt.
struct PcieDevice {
  std::string address;  // "0000:3b:00.0"
  std::string vendor;   // "0x8086"
  std::string deviceId;
  std::string subsystemVendor;
  std::string subsystemDevice;
  std::string pciClass;             // "0x010802"
  std::string driver;               // the name of the bound driver
  std::string slot;                 // the name of the slot in bus/pci/slots it sits in
  std::string name;                 // what sits on it: "nvme0", "eth0", "card0"
  std::optional<double> linkSpeed;  // transfers per second
  std::optional<double> maxLinkSpeed;
  std::optional<std::uint64_t> linkWidth;  // lanes
  std::optional<std::uint64_t> maxLinkWidth;
  // By kAerSeverities: the device's aer_dev_* counts, and a root port's
  // aer_rootport_total_err_* totals.
  std::array<std::optional<AerCounts>, 3> aer;
  std::array<std::optional<std::uint64_t>, 3> rootportErrors;

  bool operator==(const PcieDevice&) const = default;
};

// Which devices to read: by address and by class, each matched against the
// whole text ("0000:3b:00.0", "0x010802").
struct PcieFilters {
  DeviceFilter addresses;
  DeviceFilter classes;
};

// A slot of bus/pci/slots: its name ("1", "NVMe3") and the address the
// functions in it have before their function number ("0000:3b:00").
struct PcieSlot {
  std::string name;
  std::string address;
};
using SlotsByAddress = std::map<std::string, std::string, std::less<>>;

// Each slot of <sysRoot>/bus/pci/slots in name order, or the failure of its
// address file; none when there are no slots.
std::vector<Result<PcieSlot>> ReadPcieSlots(const std::string& sysRoot);

// Each device below <sysRoot>/bus/pci/devices in address order, read, or the
// failure of the file that left it out; nullopt for a device whose class the
// filters leave out (one whose address they leave out is not listed). An
// error when the bus cannot be listed. Devices are read on `readers`,
// through the files `held` keeps open when given.
Result<std::vector<Result<std::optional<PcieDevice>>>> ReadPcieDevices(
    const std::string& sysRoot, const SlotsByAddress& slots, const PcieFilters& filters = {},
    ReaderPool& readers = *ReaderPool::Shared(), sysfs::HeldFiles* held = nullptr);

// Link speeds and widths, AER error counts and the identity of each PCI
// device: its IDs, driver, slot and the name of what sits on it, so that an
// alert about a degraded link or a failing device can say which part to
// replace.
class PcieCollector : public metrics::Metric {
 public:
  // `aerTypes`: also one series per AER error type. `readers` null: the
  // shared pool.
  explicit PcieCollector(std::string sysRoot = "/sys", PcieFilters filters = {},
                         bool aerTypes = false, std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  void emit(const PcieDevice& device, metrics::SampleSink& sink) const;

  sysfs::Root fs_;
  const PcieFilters filters_;
  const bool aerTypes_;
  const metrics::DescriptorPtr linkSpeed_;
  const metrics::DescriptorPtr maxLinkSpeed_;
  const metrics::DescriptorPtr linkWidth_;
  const metrics::DescriptorPtr maxLinkWidth_;
  const metrics::DescriptorPtr aerErrors_;
  const metrics::DescriptorPtr aerTypeErrors_;
  const metrics::DescriptorPtr rootportErrors_;
  const metrics::DescriptorPtr info_;
  const std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
