#pragma once

#include <linux/nvme_ioctl.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The two admin commands the NVMe health collector sends, Identify
// Controller and Get Log Page for the SMART / Health Information log, and
// the fields of their answers it reads, at the byte offsets NVMe gives
// its data structures (little-endian throughout).
namespace quillmon::collectors {

inline constexpr std::size_t kIdentifyControllerSize = 4096;
inline constexpr std::size_t kHealthLogSize = 512;

using IdentifyControllerData = std::array<std::uint8_t, kIdentifyControllerSize>;
using HealthLogData = std::array<std::uint8_t, kHealthLogSize>;

// The admin opcodes and the fields of the two commands.
inline constexpr std::uint8_t kAdminGetLogPage = 0x02;
inline constexpr std::uint8_t kAdminIdentify = 0x06;
inline constexpr std::uint32_t kIdentifyCnsController = 0x01;
inline constexpr std::uint32_t kLogHealthInformation = 0x02;
// The log of the whole controller, not of one namespace.
inline constexpr std::uint32_t kNamespaceAll = 0xffffffff;
// Get Log Page, command dword 10, bit 15: the controller keeps the
// asynchronous event the log page would otherwise clear.
inline constexpr std::uint32_t kRetainAsynchronousEvent = 1u << 15;

// What Identify Controller says about the health log.
struct NvmeControllerIdentity {
  // A discovery controller (controller type 2) offers only the discovery
  // log; I/O and administrative controllers, and those from before the
  // field existed (0), offer the health log.
  bool hasHealthLog = true;
  // Version 1.3 and later define Retain Asynchronous Event; before it the
  // bit is reserved and stays clear.
  bool retainsEvents = false;

  bool operator==(const NvmeControllerIdentity&) const = default;
};

// One SMART / Health Information log, its fields in the log's units.
struct NvmeHealthLog {
  std::uint8_t criticalWarning = 0;
  std::uint16_t compositeKelvin = 0;
  std::uint8_t availableSparePercent = 0;
  std::uint8_t availableSpareThresholdPercent = 0;
  std::uint8_t percentageUsed = 0;
  // The 128-bit counters, as doubles: a value past 2^64 keeps its size.
  double dataUnitsRead = 0;  // thousands of 512-byte units
  double dataUnitsWritten = 0;
  double hostReadCommands = 0;
  double hostWriteCommands = 0;
  double controllerBusyMinutes = 0;
  double powerCycles = 0;
  double powerOnHours = 0;
  double unsafeShutdowns = 0;
  double mediaErrors = 0;
  double errorLogEntries = 0;
  std::uint32_t warningTemperatureMinutes = 0;
  std::uint32_t criticalTemperatureMinutes = 0;
  // Temperature sensors 1 to 8; 0 for a sensor the controller lacks.
  std::array<std::uint16_t, 8> sensorKelvin{};
};

// Identify Controller (CNS 01h) into `answer`.
nvme_admin_cmd IdentifyControllerCommand(IdentifyControllerData& answer);
// Get Log Page of the whole controller's health log, all 512 bytes from
// offset 0, into `answer`.
nvme_admin_cmd HealthLogCommand(const NvmeControllerIdentity& identity, HealthLogData& answer);

NvmeControllerIdentity ParseIdentifyController(
    std::span<const std::uint8_t, kIdentifyControllerSize> data);
NvmeHealthLog ParseHealthLog(std::span<const std::uint8_t, kHealthLogSize> data);

}  // namespace quillmon::collectors
