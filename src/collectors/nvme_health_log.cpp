#include "collectors/nvme_health_log.h"

#include <cstring>

namespace quillmon::collectors {
namespace {

// Identify Controller: the version (VER) and the controller type (CNTRLTYPE).
constexpr std::size_t kVersionOffset = 80;
constexpr std::size_t kControllerTypeOffset = 111;
constexpr std::uint8_t kDiscoveryController = 2;

// The health log's fields.
constexpr std::size_t kCriticalWarningOffset = 0;
constexpr std::size_t kCompositeTemperatureOffset = 1;
constexpr std::size_t kAvailableSpareOffset = 3;
constexpr std::size_t kAvailableSpareThresholdOffset = 4;
constexpr std::size_t kPercentageUsedOffset = 5;
constexpr std::size_t kDataUnitsReadOffset = 32;  // then a 16-byte counter every 16 bytes
constexpr std::size_t kWarningTemperatureTimeOffset = 192;
constexpr std::size_t kCriticalTemperatureTimeOffset = 196;
constexpr std::size_t kTemperatureSensorOffset = 200;

template <typename Int>
Int Little(std::span<const std::uint8_t> data, std::size_t offset) {
  Int value = 0;
  for (std::size_t i = sizeof(Int); i-- > 0;)
    value = static_cast<Int>(value << 8 | data[offset + i]);
  return value;
}

// A 128-bit counter; doubles lose the low digits of huge counts, never
// their magnitude.
double Counter128(std::span<const std::uint8_t> data, std::size_t offset) {
  constexpr double kTwoTo64 = 18446744073709551616.0;
  return static_cast<double>(Little<std::uint64_t>(data, offset + 8)) * kTwoTo64 +
         static_cast<double>(Little<std::uint64_t>(data, offset));
}

nvme_admin_cmd CommandInto(std::span<std::uint8_t> answer) {
  std::memset(answer.data(), 0, answer.size());  // a short transfer leaves zeros, not old data
  nvme_admin_cmd command{};
  command.addr = reinterpret_cast<std::uintptr_t>(answer.data());
  command.data_len = static_cast<std::uint32_t>(answer.size());
  // timeout_ms stays 0, the driver's admin timeout: one shorter would
  // make the driver reset a slow controller.
  return command;
}

}  // namespace

nvme_admin_cmd IdentifyControllerCommand(IdentifyControllerData& answer) {
  nvme_admin_cmd command = CommandInto(answer);
  command.opcode = kAdminIdentify;
  command.nsid = 0;
  command.cdw10 = kIdentifyCnsController;  // controller id 0 in bits 31:16
  return command;
}

nvme_admin_cmd HealthLogCommand(const NvmeControllerIdentity& identity, HealthLogData& answer) {
  nvme_admin_cmd command = CommandInto(answer);
  command.opcode = kAdminGetLogPage;
  command.nsid = kNamespaceAll;
  // The number of dwords, less one, in bits 31:16; 127 fits the 12 bits of
  // the oldest controllers, so the upper half (dword 11) and the offset
  // (dwords 12 and 13) stay 0 whatever the controller's log page
  // attributes say.
  constexpr std::uint32_t kDwordsLessOne = kHealthLogSize / 4 - 1;
  command.cdw10 = kDwordsLessOne << 16 | kLogHealthInformation;
  // Reading the log would clear a pending health event the driver or an
  // operator's tool is to see.
  if (identity.retainsEvents) command.cdw10 |= kRetainAsynchronousEvent;
  return command;
}

NvmeControllerIdentity ParseIdentifyController(
    std::span<const std::uint8_t, kIdentifyControllerSize> data) {
  const auto version = Little<std::uint32_t>(data, kVersionOffset);
  const unsigned major = version >> 16;
  const unsigned minor = (version >> 8) & 0xff;
  return {.hasHealthLog = data[kControllerTypeOffset] != kDiscoveryController,
          .retainsEvents = major > 1 || (major == 1 && minor >= 3)};
}

NvmeHealthLog ParseHealthLog(std::span<const std::uint8_t, kHealthLogSize> data) {
  NvmeHealthLog log;
  log.criticalWarning = data[kCriticalWarningOffset];
  log.compositeKelvin = Little<std::uint16_t>(data, kCompositeTemperatureOffset);
  log.availableSparePercent = data[kAvailableSpareOffset];
  log.availableSpareThresholdPercent = data[kAvailableSpareThresholdOffset];
  log.percentageUsed = data[kPercentageUsedOffset];
  double* counters[] = {&log.dataUnitsRead,     &log.dataUnitsWritten,      &log.hostReadCommands,
                        &log.hostWriteCommands, &log.controllerBusyMinutes, &log.powerCycles,
                        &log.powerOnHours,      &log.unsafeShutdowns,       &log.mediaErrors,
                        &log.errorLogEntries};
  std::size_t offset = kDataUnitsReadOffset;
  for (double* counter : counters) {
    *counter = Counter128(data, offset);
    offset += 16;
  }
  log.warningTemperatureMinutes = Little<std::uint32_t>(data, kWarningTemperatureTimeOffset);
  log.criticalTemperatureMinutes = Little<std::uint32_t>(data, kCriticalTemperatureTimeOffset);
  for (std::size_t i = 0; i < log.sensorKelvin.size(); ++i) {
    log.sensorKelvin[i] = Little<std::uint16_t>(data, kTemperatureSensorOffset + 2 * i);
  }
  return log;
}

}  // namespace quillmon::collectors
