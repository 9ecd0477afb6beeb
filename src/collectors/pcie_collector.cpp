/*
 * Reads the PCI functions under bus/pci/devices and serves each one's link speeds and widths, AER
 * error counts and an info sample. A scrape reads the slots first, because each device read looks
 * its slot name up in them; the devices that pass the address filter are then read through the
 * reader pool and turned into samples one by one. The small readers keep a missing file apart from
 * a failed read: a missing one leaves its value empty and drops at most that sample, while a
 * failure discards the whole device. Errors travel back as results and reach the sink from the
 * collecting thread.
 */
#include "collectors/pcie_collector.h"

#include <utility>

#include "collectors/device_failures.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// The classes whose device names what sits on a PCI function, in the order
// they are looked for: a GPU's "card0" rather than its "hwmon5".
constexpr std::array<const char*, 4> kNamingClasses = {"nvme", "net", "drm", "infiniband"};

// The AER files by kAerSeverities.
constexpr std::array<const char*, 3> kAerFiles = {"aer_dev_correctable", "aer_dev_nonfatal",
                                                  "aer_dev_fatal"};
// Same order as kAerFiles and kAerSeverities: one index picks the severity and both of its files,
// so an entry moved in one array must move in the others.
constexpr std::array<const char*, 3> kRootportFiles = {"aer_rootport_total_err_cor",
                                                       "aer_rootport_total_err_nonfatal",
                                                       "aer_rootport_total_err_fatal"};

// The attributes of a device read the same way, by the member they fill.
constexpr std::array<std::pair<const char*, std::string PcieDevice::*>, 4> kIdFiles = {{
    {"vendor", &PcieDevice::vendor},
    {"device", &PcieDevice::deviceId},
    {"subsystem_vendor", &PcieDevice::subsystemVendor},
    {"subsystem_device", &PcieDevice::subsystemDevice},
}};
// These pass through ParseLinkSpeed, the widths below through the 255 check, which is why the two
// pairs have separate tables although both are optional numbers.
constexpr std::array<std::pair<const char*, std::optional<double> PcieDevice::*>, 2> kSpeedFiles = {
    {
        {"current_link_speed", &PcieDevice::linkSpeed},
        {"max_link_speed", &PcieDevice::maxLinkSpeed},
    }};
constexpr std::array<std::pair<const char*, std::optional<std::uint64_t> PcieDevice::*>, 2>
    kWidthFiles = {{
        {"current_link_width", &PcieDevice::linkWidth},
        {"max_link_width", &PcieDevice::maxLinkWidth},
    }};

// A text attribute the device may not have: empty then. Kernel text, so
// made valid UTF-8.
Result<std::string> ReadOptionalText(const sysfs::Dir& dir, const char* name) {
  const sysfs::FilePath path(dir, name);
  auto text = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(path, sysfs::kMissing), path);
  // Two layers: the outer result is a read that failed, the inner optional a file that is not
  // there. Only the second becomes an empty string.
  if (!text) return Fail(text.error());
  return *text ? ToValidUtf8(**text) : std::string();
}

// A missing file gives nullopt, which stays distinct from a counter that reads 0: the 0 is served,
// the nullopt is not.
Result<std::optional<std::uint64_t>> ReadOptionalCount(const sysfs::Dir& dir, const char* name) {
  const sysfs::FilePath path(dir, name);
  return sysfs::NamingFile(sysfs::ReadOptionalUintAttributeOnce(path, sysfs::kMissing), path);
}

// A device whose Link Capabilities read 0 (an integrated endpoint, which
// has no link) has a maximum width the kernel cannot tell: it writes 255,
// its PCIE_LNK_WIDTH_UNKNOWN. No lane count comes from it.
constexpr std::uint64_t kLinkWidthUnknown = 255;

Result<std::optional<std::uint64_t>> ReadOptionalWidth(const sysfs::Dir& dir, const char* name) {
  auto width = ReadOptionalCount(dir, name);
  // Here `*width` is still an optional, and an empty one never equals 255, so a missing file
  // passes through unchanged, as does a failed read. A file reading 16 yields 16; one reading 255
  // yields nullopt.
  if (width && *width == kLinkWidthUnknown) return std::optional<std::uint64_t>();
  return width;
}

Result<std::optional<double>> ReadOptionalSpeed(const sysfs::Dir& dir, const char* name) {
  const sysfs::FilePath path(dir, name);
  auto text = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(path, sysfs::kMissing), path);
  if (!text) return Fail(text.error());
  if (!*text) return std::optional<double>();
  // Text that does not parse is an error, not a missing speed, so it costs the device its whole
  // reading.
  return sysfs::NamingFile(ParseLinkSpeed(**text), path);
}

// The AER files list every error type: longer than one short read.
Result<std::optional<AerCounts>> ReadOptionalAer(const sysfs::Dir& dir, const char* name) {
  const sysfs::FilePath path(dir, name);
  auto text =
      sysfs::NamingFile(sysfs::Optional(sysfs::ReadWholeAttribute(path), sysfs::kMissing), path);
  if (!text) return Fail(text.error());
  if (!*text) return std::optional<AerCounts>();
  auto counts = sysfs::NamingFile(ParseAerCounts(**text), path);
  if (!counts) return Fail(counts.error());
  return std::optional<AerCounts>(std::move(*counts));
}

// The name of the bound driver, empty for none.
Result<std::string> ReadDriver(const sysfs::Dir& dir) {
  // "driver" is a link to the driver's directory, so the name comes from where it leads and no
  // file is read. An unbound function has no such link, which is an ordinary state and not a
  // failure.
  auto target = sysfs::ResolveLinks(sysfs::FilePath(dir, "driver"));
  if (!target) {
    if (sysfs::IsAbsent(target.error(), sysfs::kMissing)) return std::string();
    return Fail(target.error());
  }
  // "/sys/bus/pci/drivers/nvme" gives "nvme". With no slash at all, npos + 1 wraps to 0 and the
  // whole text is kept.
  return ToValidUtf8(target->substr(target->rfind('/') + 1));
}

// The first device of the first naming class the function carries, empty
// for none.
Result<std::string> ReadName(const sysfs::Dir& dir) {
  auto entries = dir.List();
  if (!entries) return Fail(entries.error());
  // The classes are the outer loop so that their order decides, not the directory's: a function
  // with both "infiniband" and "net" is named by its network interface.
  for (const char* cls : kNamingClasses) {
    for (const sysfs::DirEntry& entry : *entries) {
      if (entry.name != cls || entry.type != sysfs::EntryType::Directory) continue;
      auto names = sysfs::ListDir(dir.Path() + '/' + cls);
      if (!names) return Fail(names.error());
      // An empty class directory names nothing, so the search moves on to the next class instead
      // of ending with an empty name.
      if (!names->empty()) return ToValidUtf8(names->front());
    }
  }
  return std::string();
}

// Stores a read's value in `target`; false when it failed, its error then in
// `failure`.
template <typename T>
bool Store(Result<T> read, T& target, Error& failure) {
  // On failure `target` keeps its old value, and on success `failure` is left alone, so one Error
  // can serve a whole chain of reads.
  if (!read) {
    failure = std::move(read.error());
    return false;
  }
  target = std::move(*read);
  return true;
}

// nullopt for a device whose class `filters` leave out.
Result<std::optional<PcieDevice>> ReadDevice(const std::string& busDir, const std::string& address,
                                             const SlotsByAddress& slots,
                                             const PcieFilters& filters) {
  const sysfs::Dir dir(busDir + '/' + address);
  PcieDevice device;
  device.address = ToValidUtf8(address);
  Error failure;
  // The class is read before anything else because the filter needs it: a device left out costs
  // one file read. A device without the file is judged by an empty class.
  if (!Store(ReadOptionalText(dir, "class"), device.pciClass, failure)) return Fail(failure);
  if (!filters.classes.Keeps(device.pciClass)) return std::nullopt;
  // Once a read fails, `read &&` skips every later one, so no further file is opened and `failure`
  // still holds the first error when it is returned below.
  bool read = true;
  for (const auto& [file, member] : kIdFiles) {
    read = read && Store(ReadOptionalText(dir, file), device.*member, failure);
  }
  read = read && Store(ReadDriver(dir), device.driver, failure) &&
         Store(ReadName(dir), device.name, failure);
  for (const auto& [file, member] : kSpeedFiles) {
    read = read && Store(ReadOptionalSpeed(dir, file), device.*member, failure);
  }
  for (const auto& [file, member] : kWidthFiles) {
    read = read && Store(ReadOptionalWidth(dir, file), device.*member, failure);
  }
  for (std::size_t s = 0; s < kAerSeverities.size(); ++s) {
    read = read && Store(ReadOptionalAer(dir, kAerFiles[s]), device.aer[s], failure) &&
           Store(ReadOptionalCount(dir, kRootportFiles[s]), device.rootportErrors[s], failure);
  }
  if (!read) return Fail(failure);
  // A slot holds the functions of one device number: "0000:3b:00" of
  // "0000:3b:00.0".
  const std::string_view slotAddress = std::string_view(address).substr(0, address.rfind('.'));
  // Without a '.' in the address the whole of it is looked up. Functions "0000:3b:00.0" and
  // "0000:3b:00.1" both find the slot "0000:3b:00"; a device in no listed slot keeps an empty slot
  // name.
  if (const auto slot = slots.find(slotAddress); slot != slots.end()) device.slot = slot->second;
  return device;
}

}  // namespace

// One result per slot, so an unreadable address loses that slot alone. A slots directory that
// cannot be listed gives an empty list, not an error: the devices are then served without slot
// names.
std::vector<Result<PcieSlot>> ReadPcieSlots(const std::string& sysRoot) {
  std::vector<Result<PcieSlot>> slots;
  const std::string slotsDir = sysRoot + "/bus/pci/slots";
  auto names = sysfs::ListDir(slotsDir);
  if (!names) return slots;
  for (const std::string& name : *names) {
    const std::string path = slotsDir + '/' + name + "/address";
    auto address = sysfs::NamingFile(sysfs::ReadAttributeOnce(path), path);
    if (!address) {
      slots.push_back(Fail(address.error()));
    } else {
      // Only the name becomes a label value and is made valid UTF-8; the address is a lookup key
      // and stays as read, to match the device addresses.
      slots.push_back(PcieSlot{ToValidUtf8(name), std::move(*address)});
    }
  }
  return slots;
}

// The outer result fails only when the device directory cannot be listed. Inside, each device has
// its own result, with nullopt for one its class leaves out, so one bad device does not hide the
// others.
Result<std::vector<Result<std::optional<PcieDevice>>>> ReadPcieDevices(const std::string& sysRoot,
                                                                       const SlotsByAddress& slots,
                                                                       const PcieFilters& filters,
                                                                       ReaderPool& readers) {
  const std::string busDir = sysRoot + "/bus/pci/devices";
  auto entries = sysfs::ListDir(busDir);
  if (!entries) return Fail(entries.error());
  // The address filter needs no read: a device it leaves out is not opened.
  std::erase_if(*entries,
                [&](const std::string& address) { return !filters.addresses.Keeps(address); });
  // The calls share only inputs they do not change, and each builds its own device, so they need
  // no lock between them.
  return readers.ReadEach<Result<std::optional<PcieDevice>>>(entries->size(), [&](std::size_t i) {
    return ReadDevice(busDir, (*entries)[i], slots, filters);
  });
}

// The label names given here and the values in emit() are matched by position; a label added or
// moved must change in both. A null `readers` selects the shared pool.
PcieCollector::PcieCollector(std::string sysRoot, PcieFilters filters, bool aerTypes,
                             std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      filters_(std::move(filters)),
      aerTypes_(aerTypes),
      linkSpeed_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kPcieLinkSpeedMetric),
          "Current PCIe link speed in transfers per second (current_link_speed).", {"device"})),
      maxLinkSpeed_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kPcieLinkMaxSpeedMetric),
          "Maximum PCIe link speed of the device in transfers per second (max_link_speed).",
          {"device"})),
      linkWidth_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kPcieLinkWidthMetric),
          "Current PCIe link width in lanes (current_link_width); 0 when no lane is up.",
          {"device"})),
      maxLinkWidth_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kPcieLinkMaxWidthMetric),
          "Maximum PCIe link width of the device in lanes (max_link_width).", {"device"})),
      aerErrors_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kPcieAerErrorsMetric),
          "AER error messages the device sent, by severity (TOTAL_ERR_* of aer_dev_*).",
          {"device", "severity"})),
      aerTypeErrors_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kPcieAerErrorTypeErrorsMetric),
          "AER errors the device saw, by severity and error type (aer_dev_*).",
          {"device", "severity", "type"})),
      rootportErrors_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kPcieAerRootportErrorsMetric),
          "AER error messages reported to the root port from its hierarchy, by severity "
          "(aer_rootport_total_err_*).",
          {"device", "severity"})),
      info_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kPcieDeviceInfoMetric),
          "Non-numeric data from /sys/bus/pci/devices/<device>, value is always 1.",
          {"device", "vendor", "device_id", "subsystem_vendor", "subsystem_device", "class",
           "driver", "slot", "name"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void PcieCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  SlotsByAddress slots;
  for (PcieSlot& slot : ServedDevices(ReadPcieSlots(fs_.Path()), sink)) {
    slots.emplace(std::move(slot.address), std::move(slot.name));
  }
  auto devices = ReadPcieDevices(fs_.Path(), slots, filters_, *readers_);
  // Without the listing there is no device to serve, so the error goes to the sink and this scrape
  // emits no PCIe sample.
  if (!devices) return sink.DroppedOutput(devices.error());
  for (const PcieDevice& device : ServedDevices(std::move(*devices), sink)) emit(device, sink);
}

void PcieCollector::emit(const PcieDevice& device, metrics::SampleSink& sink) const {
  using metrics::Sample;
  const std::string_view address = device.address;
  // Tests whether the optional holds a value, not the value itself: a width of 0 is emitted as 0,
  // while an empty width emits nothing.
  const auto gauge = [&](const metrics::DescriptorPtr& desc, const auto& value) {
    if (value) {
      sink.Emit(Sample::New(desc, static_cast<double>(*value), {address}));
    }
  };
  gauge(linkSpeed_, device.linkSpeed);
  gauge(maxLinkSpeed_, device.maxLinkSpeed);
  gauge(linkWidth_, device.linkWidth);
  gauge(maxLinkWidth_, device.maxLinkWidth);
  for (std::size_t s = 0; s < kAerSeverities.size(); ++s) {
    const std::string_view severity = kAerSeverities[s];
    if (const auto& aer = device.aer[s]) {
      sink.Emit(Sample::New(aerErrors_, static_cast<double>(aer->total), {address, severity}));
      // The per-type series are an addition: the severity's total above is emitted either way, and
      // it comes from the parsed total, not from summing the types.
      if (aerTypes_) {
        for (const auto& [type, count] : aer->types) {
          sink.Emit(Sample::New(aerTypeErrors_, static_cast<double>(count),
                                {address, severity, ToValidUtf8(type)}));
        }
      }
    }
    // Independent of the device's own counts: either file may be missing without affecting the
    // other's samples.
    if (const auto& total = device.rootportErrors[s]) {
      sink.Emit(Sample::New(rootportErrors_, static_cast<double>(*total), {address, severity}));
    }
  }
  // Emitted for every device that gets here, even one with no link or AER files; texts it lacks
  // appear as empty label values.
  sink.Emit(Sample::New(
      info_, 1,
      {address, device.vendor, device.deviceId, device.subsystemVendor, device.subsystemDevice,
       device.pciClass, device.driver, device.slot, device.name}));
}

}  // namespace quillmon::collectors
