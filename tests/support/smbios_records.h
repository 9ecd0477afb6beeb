#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SMBIOS memory device records (type 17) as the firmware lays them out,
// for tests: the formatted area, little-endian, cut to `length` bytes, then
// the string set.
namespace quillmon::testing {

struct MemoryDeviceRecord {
  std::size_t length = 0x5C;  // an SMBIOS 3.3 structure
  std::uint16_t handle = 0x1100;
  std::uint16_t size = 0x4000;     // 16384 MiB
  std::uint8_t formFactor = 0x09;  // DIMM
  std::uint8_t locator = 1;        // string numbers
  std::uint8_t bankLocator = 2;
  std::uint8_t memoryType = 0x1A;  // DDR4
  std::uint8_t manufacturer = 3;
  std::uint8_t serialNumber = 4;
  std::uint8_t partNumber = 5;
  std::uint32_t extendedSize = 0;
  std::uint16_t configuredSpeed = 3200;
  std::uint32_t extendedConfiguredSpeed = 0;
  std::vector<std::string> strings = {"DIMM_A1", "NODE 1", "Samsung", "36A1B2C3",
                                      "M393A2K43DB3-CWE"};

  // The record's bytes, the string set ended by its second NUL.
  std::string Bytes() const;
};

}  // namespace quillmon::testing
