#include "support/smbios_records.h"

namespace quillmon::testing {
namespace {

// Writes `bytes` bytes of `value` at `offset` when they fit in `area`.
void Put(std::string& area, std::size_t offset, std::uint64_t value, std::size_t bytes) {
  if (offset + bytes > area.size()) return;
  for (std::size_t i = 0; i < bytes; ++i) {
    area[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

}  // namespace

std::string MemoryDeviceRecord::Bytes() const {
  std::string area(length, '\0');
  Put(area, 0x00, 17, 1);
  Put(area, 0x01, length, 1);
  Put(area, 0x02, handle, 2);
  Put(area, 0x0C, size, 2);
  Put(area, 0x0E, formFactor, 1);
  Put(area, 0x10, locator, 1);
  Put(area, 0x11, bankLocator, 1);
  Put(area, 0x12, memoryType, 1);
  Put(area, 0x17, manufacturer, 1);
  Put(area, 0x18, serialNumber, 1);
  Put(area, 0x1A, partNumber, 1);
  Put(area, 0x1C, extendedSize, 4);
  Put(area, 0x20, configuredSpeed, 2);
  Put(area, 0x58, extendedConfiguredSpeed, 4);
  for (const std::string& text : strings) area.append(text).append(1, '\0');
  // The set's closing NUL; a structure without strings ends in two.
  if (strings.empty()) area.append(1, '\0');
  area.append(1, '\0');
  return area;
}

}  // namespace quillmon::testing
