#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/nvme_admin_channel.h"
#include "collectors/nvme_health_reads.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview and the alerting rules read
// them by these names too.
inline constexpr std::string_view kNvmeHealthUpMetric = "node_nvme_health_up";
inline constexpr std::string_view kNvmeCriticalWarningMetric = "node_nvme_critical_warning";
inline constexpr std::string_view kNvmeCriticalWarningBitMetric = "node_nvme_critical_warning_bit";
inline constexpr std::string_view kNvmeTemperatureCelsiusMetric = "node_nvme_temperature_celsius";
inline constexpr std::string_view kNvmeAvailableSpareRatioMetric =
    "node_nvme_available_spare_ratio";
inline constexpr std::string_view kNvmeAvailableSpareThresholdRatioMetric =
    "node_nvme_available_spare_threshold_ratio";
inline constexpr std::string_view kNvmePercentageUsedRatioMetric =
    "node_nvme_percentage_used_ratio";
inline constexpr std::string_view kNvmeDataReadBytesTotalMetric = "node_nvme_data_read_bytes_total";
inline constexpr std::string_view kNvmeDataWrittenBytesTotalMetric =
    "node_nvme_data_written_bytes_total";
inline constexpr std::string_view kNvmeHostReadCommandsTotalMetric =
    "node_nvme_host_read_commands_total";
inline constexpr std::string_view kNvmeHostWriteCommandsTotalMetric =
    "node_nvme_host_write_commands_total";
inline constexpr std::string_view kNvmeControllerBusySecondsTotalMetric =
    "node_nvme_controller_busy_seconds_total";
inline constexpr std::string_view kNvmePowerCyclesTotalMetric = "node_nvme_power_cycles_total";
inline constexpr std::string_view kNvmePowerOnSecondsTotalMetric =
    "node_nvme_power_on_seconds_total";
inline constexpr std::string_view kNvmeUnsafeShutdownsTotalMetric =
    "node_nvme_unsafe_shutdowns_total";
inline constexpr std::string_view kNvmeMediaErrorsTotalMetric = "node_nvme_media_errors_total";
inline constexpr std::string_view kNvmeErrorLogEntriesTotalMetric =
    "node_nvme_error_log_entries_total";
inline constexpr std::string_view kNvmeWarningTemperatureSecondsTotalMetric =
    "node_nvme_warning_temperature_seconds_total";
inline constexpr std::string_view kNvmeCriticalTemperatureSecondsTotalMetric =
    "node_nvme_critical_temperature_seconds_total";

// How often a controller's health log is read at most, and how long a
// scrape waits for a read before it serves the last reading.
inline constexpr std::chrono::seconds kNvmeHealthDefaultInterval{60};
inline constexpr std::chrono::seconds kNvmeHealthReadDeadline{2};

// The SMART / Health Information log of every NVMe controller of
// class/nvme, read from its character device <devRoot>/<name> with two
// admin commands (NVME_IOCTL_ADMIN_CMD, which needs CAP_SYS_ADMIN): Identify
// Controller once, then the health log at most once per `interval`; the
// scrapes in between serve the last reading. Nothing else is ever sent to
// a controller and nothing is written.
//
// Every listed controller is served with node_nvme_health_up: 1 when its
// last read worked, 0 when it failed or has not answered within `deadline`
// (reported once per read), beside the last reading that worked. A
// controller that does not answer holds one thread, never a scrape past
// its deadline; a discovery controller, which has no health log, is not
// served.
class NvmeHealthCollector : public metrics::Metric {
 public:
  // `channel` null: the kernel's.
  explicit NvmeHealthCollector(std::string sysRoot = "/sys", std::string devRoot = "/dev",
                               std::chrono::nanoseconds interval = kNvmeHealthDefaultInterval,
                               std::shared_ptr<NvmeAdminChannel> channel = nullptr,
                               std::chrono::nanoseconds deadline = kNvmeHealthReadDeadline);
  void Collect(metrics::SampleSink& sink) override;

 private:
  // The state of each controller in `names`, made for those new since the
  // last scrape; a controller no longer listed is forgotten, so one that
  // comes back is identified again.
  std::vector<std::shared_ptr<NvmeHealthReads::Controller>> Track(
      const std::vector<std::string>& names);

  sysfs::Root fs_;
  const std::string devRoot_;
  const std::chrono::nanoseconds interval_;
  const std::chrono::nanoseconds deadline_;
  std::vector<metrics::DescriptorPtr> logDescs_;  // one per family of kLogFamilies
  metrics::DescriptorPtr upDesc_;
  metrics::DescriptorPtr warningBitDesc_;
  metrics::DescriptorPtr temperatureDesc_;

  std::mutex mu_;
  // Guarded by mu_.
  std::map<std::string, std::shared_ptr<NvmeHealthReads::Controller>, std::less<>> controllers_;
  NvmeHealthReads reads_;
};

}  // namespace quillmon::collectors
