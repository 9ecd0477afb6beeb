#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kCpuCoreThrottlesMetric = "node_cpu_core_throttles_total";
inline constexpr std::string_view kCpuCoreThrottleSecondsMetric =
    "node_cpu_core_throttle_seconds_total";
inline constexpr std::string_view kCpuPackageThrottlesMetric = "node_cpu_package_throttles_total";
inline constexpr std::string_view kCpuPackageThrottleSecondsMetric =
    "node_cpu_package_throttle_seconds_total";

// The thermal throttling of one physical core, read from the first online
// CPU (hyper-thread) of the core; the package's counts only from the first
// online CPU of its package. A count the kernel does not offer is nullopt:
// kernels before 5.8 have no *_total_time_ms, and a package count needs the
// package thermal status feature.
struct CoreThrottle {
  std::string package;  // topology/physical_package_id
  std::string core;     // topology/core_id
  std::optional<std::uint64_t> coreCount;
  std::optional<std::uint64_t> coreTimeMs;
  std::optional<std::uint64_t> packageCount;
  std::optional<std::uint64_t> packageTimeMs;

  bool operator==(const CoreThrottle&) const = default;
};

// Each physical core with thermal_throttle files, by the first online CPU
// of each core in CPU number order, or the failure that left a CPU out; a
// core whose CPU has no thermal_throttle files is left out, unreported.
// The files are read through those `held` keeps open, when given.
std::vector<Result<CoreThrottle>> ReadCoreThrottles(const std::string& sysRoot,
                                                    ReaderPool& readers = *ReaderPool::Shared(),
                                                    sysfs::HeldFiles* held = nullptr);

// How often and for how long the CPUs' cores and packages throttled for
// heat (devices/system/cpu/cpu*/thermal_throttle, Intel CPUs): one series
// per physical core and per package, not per hyper-thread.
class ThermalThrottleCollector : public metrics::Metric {
 public:
  // `readers` null: the shared pool.
  explicit ThermalThrottleCollector(std::string sysRoot = "/sys",
                                    std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  const metrics::DescriptorPtr coreThrottles_;
  const metrics::DescriptorPtr coreSeconds_;
  const metrics::DescriptorPtr packageThrottles_;
  const metrics::DescriptorPtr packageSeconds_;
  const std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
