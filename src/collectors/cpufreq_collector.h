#pragma once

#include <array>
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
inline constexpr std::string_view kCpuFrequencyMetric = "node_cpu_frequency_hertz";
inline constexpr std::string_view kCpuFrequencyMinMetric = "node_cpu_frequency_min_hertz";
inline constexpr std::string_view kCpuFrequencyMaxMetric = "node_cpu_frequency_max_hertz";
inline constexpr std::string_view kCpuScalingFrequencyMinMetric =
    "node_cpu_scaling_frequency_min_hertz";
inline constexpr std::string_view kCpuScalingFrequencyMaxMetric =
    "node_cpu_scaling_frequency_max_hertz";

// The cpufreq files of a CPU, in the order of CpuFrequencies::khz.
inline constexpr std::array<const char*, 5> kCpufreqFiles = {"scaling_cur_freq", "cpuinfo_min_freq",
                                                             "cpuinfo_max_freq", "scaling_min_freq",
                                                             "scaling_max_freq"};

// The frequencies of one online CPU in kHz, as cpufreq writes them; nullopt
// for a file its driver does not offer.
struct CpuFrequencies {
  std::string cpu;  // "12"
  std::array<std::optional<std::uint64_t>, kCpufreqFiles.size()> khz;

  bool operator==(const CpuFrequencies&) const = default;
};

// Each online CPU with a cpufreq policy in CPU number order, or the failure
// that left it out; read through the files `held` keeps open, when given.
std::vector<Result<CpuFrequencies>> ReadCpuFrequencies(const std::string& sysRoot,
                                                       ReaderPool& readers = *ReaderPool::Shared(),
                                                       sysfs::HeldFiles* held = nullptr);

// The current frequency of each online CPU, its hardware limits and the
// limits its cpufreq policy sets (devices/system/cpu/cpu*/cpufreq).
class CpufreqCollector : public metrics::Metric {
 public:
  // `readers` null: the shared pool.
  explicit CpufreqCollector(std::string sysRoot = "/sys",
                            std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  // By kCpufreqFiles.
  std::array<metrics::DescriptorPtr, kCpufreqFiles.size()> descs_;
  const std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
