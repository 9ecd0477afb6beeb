#include "collectors/smbios_memory_device.h"

#include <fmt/format.h>

#include <array>
#include <vector>

#include "util/file_read.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// Offsets in the formatted area. Each field exists when the structure's
// length reaches past it: the 2.1 structure ends at 0x15, 2.3 adds the
// manufacturer to the part number (to 0x1B), 2.7 the extended size and the
// configured speed (to 0x22), 3.3 the extended speeds (to 0x5C).
constexpr std::size_t kHeaderLength = 4;
constexpr std::uint8_t kMemoryDeviceType = 17;
constexpr std::size_t kHandle = 0x02;
constexpr std::size_t kSize = 0x0C;
constexpr std::size_t kFormFactor = 0x0E;
constexpr std::size_t kDeviceLocator = 0x10;
constexpr std::size_t kBankLocator = 0x11;
constexpr std::size_t kMemoryType = 0x12;
constexpr std::size_t kMinimumLength = 0x15;
constexpr std::size_t kManufacturer = 0x17;
constexpr std::size_t kSerialNumber = 0x18;
constexpr std::size_t kPartNumber = 0x1A;
constexpr std::size_t kExtendedSize = 0x1C;
constexpr std::size_t kConfiguredSpeed = 0x20;
constexpr std::size_t kExtendedConfiguredSpeed = 0x58;

// Size: 0 no module installed, FFFFh unknown, 7FFFh look in Extended Size;
// otherwise bits 14:0 count KiB when bit 15 is set, MiB when it is not.
constexpr std::uint16_t kSizeUnknown = 0xFFFF;
constexpr std::uint16_t kSizeExtended = 0x7FFF;
constexpr std::uint16_t kSizeInKiB = 0x8000;
// Extended Size counts MiB in bits 30:0; the configured speeds FFFFh in the
// word field sends to the double word, whose bit 31 is reserved.
constexpr std::uint32_t kLow31Bits = 0x7FFFFFFF;
constexpr std::uint16_t kSpeedExtended = 0xFFFF;

// The Memory Device Type and Form Factor enumerations, from 01h.
constexpr std::array<std::string_view, 35> kMemoryTypes = {
    "Other",  "Unknown", "DRAM",   "EDRAM",
    "VRAM",   "SRAM",    "RAM",    "ROM",
    "Flash",  "EEPROM",  "FEPROM", "EPROM",
    "CDRAM",  "3DRAM",   "SDRAM",  "SGRAM",
    "RDRAM",  "DDR",     "DDR2",   "DDR2 FB-DIMM",
    "",       "",        "",  // 15h-17h reserved
    "DDR3",   "FBD2",    "DDR4",   "LPDDR",
    "LPDDR2", "LPDDR3",  "LPDDR4", "Logical non-volatile device",
    "HBM",    "HBM2",    "DDR5",   "LPDDR5",
};
constexpr std::array<std::string_view, 16> kFormFactors = {
    "Other", "Unknown", "SIMM",         "SIP",  "Chip",   "DIP",   "ZIP",     "Proprietary Card",
    "DIMM",  "TSOP",    "Row of chips", "RIMM", "SODIMM", "SRIMM", "FB-DIMM", "Die",
};

template <std::size_t N>
std::string Enumerated(const std::array<std::string_view, N>& names, std::uint8_t code) {
  if (code >= 1 && code <= N && !names[code - 1].empty()) return std::string(names[code - 1]);
  return fmt::format("0x{:02X}", code);
}

std::uint16_t Word(std::string_view record, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(record[at]) |
                                    static_cast<std::uint8_t>(record[at + 1]) << 8);
}

std::uint32_t DoubleWord(std::string_view record, std::size_t at) {
  return static_cast<std::uint32_t>(Word(record, at)) |
         static_cast<std::uint32_t>(Word(record, at + 2)) << 16;
}

// The strings after the formatted area, in order; nullopt when the set is
// not ended by an empty string within the record.
std::optional<std::vector<std::string_view>> StringSet(std::string_view strings) {
  std::vector<std::string_view> set;
  while (true) {
    const std::size_t end = strings.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    if (end == 0) return set;
    set.push_back(strings.substr(0, end));
    strings.remove_prefix(end + 1);
  }
}

}  // namespace

Result<SmbiosMemoryDevice> ParseSmbiosMemoryDevice(std::string_view record) {
  if (record.size() < kHeaderLength) {
    return Fail(
        Error(fmt::format("SMBIOS record of {} bytes is shorter than its header", record.size())));
  }
  const auto type = static_cast<std::uint8_t>(record[0]);
  const std::size_t length = static_cast<std::uint8_t>(record[1]);
  if (type != kMemoryDeviceType) {
    return Fail(Error(fmt::format("SMBIOS record of type {} is no memory device", type)));
  }
  if (length < kMinimumLength) {
    return Fail(Error(
        fmt::format("SMBIOS memory device of length {} is shorter than the {} every version has",
                    length, kMinimumLength)));
  }
  if (length > record.size()) {
    return Fail(Error(
        fmt::format("SMBIOS memory device of length {} runs past the end of its {}-byte record",
                    length, record.size())));
  }
  const auto strings = StringSet(record.substr(length));
  if (!strings) {
    return Fail(Error(fmt::format(
        "SMBIOS memory device of {} bytes ends before its string set does", record.size())));
  }
  const auto has = [&](std::size_t offset, std::size_t width) { return offset + width <= length; };
  const auto text = [&](std::size_t offset) -> std::string {
    if (!has(offset, 1)) return {};
    const std::size_t number = static_cast<std::uint8_t>(record[offset]);
    if (number == 0 || number > strings->size()) return {};
    return ToValidUtf8(TrimSpace((*strings)[number - 1]));
  };

  SmbiosMemoryDevice device;
  device.handle = Word(record, kHandle);
  device.locator = text(kDeviceLocator);
  device.bankLocator = text(kBankLocator);
  device.type = Enumerated(kMemoryTypes, static_cast<std::uint8_t>(record[kMemoryType]));
  device.formFactor = Enumerated(kFormFactors, static_cast<std::uint8_t>(record[kFormFactor]));
  device.manufacturer = text(kManufacturer);
  device.serialNumber = text(kSerialNumber);
  device.partNumber = text(kPartNumber);

  const std::uint16_t size = Word(record, kSize);
  if (size == kSizeExtended) {
    if (has(kExtendedSize, 4)) {
      device.sizeBytes = std::uint64_t{DoubleWord(record, kExtendedSize) & kLow31Bits} << 20;
    }
  } else if (size != kSizeUnknown) {
    const std::uint64_t units = size & ~kSizeInKiB;
    device.sizeBytes = (size & kSizeInKiB) != 0 ? units << 10 : units << 20;
  }

  if (has(kConfiguredSpeed, 2)) {
    std::uint32_t speed = Word(record, kConfiguredSpeed);
    if (speed == kSpeedExtended) {
      speed = has(kExtendedConfiguredSpeed, 4)
                  ? DoubleWord(record, kExtendedConfiguredSpeed) & kLow31Bits
                  : 0;
    }
    if (speed != 0) device.configuredSpeed = std::to_string(speed);
  }
  return device;
}

}  // namespace quillmon::collectors
