#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.h"

// The SMBIOS Memory Device structure (type 17), one per memory slot, as the
// kernel hands it over in /sys/firmware/dmi/entries/17-*/raw: the formatted
// area (its length in byte 1) and then the string set, each string ended by
// a NUL and the set by a second one.
namespace quillmon::collectors {

struct SmbiosMemoryDevice {
  std::uint16_t handle = 0;
  std::string locator;       // "DIMM_A1": the socket's label on the board
  std::string bankLocator;   // "NODE 1"
  std::string type;          // "DDR4"; the code in hex for one the table does not name
  std::string formFactor;    // "DIMM"
  std::string manufacturer;  // fields a structure is too short to hold are ""
  std::string serialNumber;
  std::string partNumber;
  std::string configuredSpeed;  // MT/s in decimal; "" when unknown
  // 0 for an empty slot; nullopt when the firmware does not know.
  std::optional<std::uint64_t> sizeBytes;

  bool operator==(const SmbiosMemoryDevice&) const = default;
};

// Parses one record. Every offset is checked against the structure's own
// length and the record's size, a string number past the string set reads
// as "", and strings are trimmed and made valid UTF-8. A record too short
// for its header or for the fields every version has, of another type,
// whose formatted area runs past its end or whose string set is not
// terminated is an error that says which.
Result<SmbiosMemoryDevice> ParseSmbiosMemoryDevice(std::string_view record);

}  // namespace quillmon::collectors
