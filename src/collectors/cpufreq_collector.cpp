/*
 * Turns the cpufreq files of the online CPUs into gauges in hertz, labelled by CPU number. Collect
 * has ReadCpuFrequencies read the CPUs on the reader pool, reports the failed ones through
 * ServedDevices and emits what the rest offered. A file, its value and its descriptor share one
 * index, that of kCpufreqFiles, from the read to the sample.
 */
#include "collectors/cpufreq_collector.h"

#include <algorithm>

#include "collectors/cpu_dirs.h"
#include "collectors/device_failures.h"

namespace quillmon::collectors {
namespace {

// nullopt for an offline CPU and for one without a cpufreq policy.
Result<std::optional<CpuFrequencies>> ReadCpu(const CpuDir& cpu, sysfs::HeldFiles* held) {
  // The online check comes first because the cpufreq files of an offline CPU answer EBUSY, which
  // would be reported as a failure of that CPU.
  auto online = CpuOnline(sysfs::Dir(cpu.path, held));
  if (!online) return Fail(online.error());
  if (!*online) return std::nullopt;
  const sysfs::Dir dir(cpu.path + "/cpufreq", held);
  CpuFrequencies frequencies{cpu.number, {}};
  for (std::size_t f = 0; f < kCpufreqFiles.size(); ++f) {
    const sysfs::FilePath path(dir, kCpufreqFiles[f]);
    auto khz = sysfs::NamingFile(sysfs::ReadOptionalUintAttributeOnce(path, sysfs::kMissing), path);
    if (!khz) return Fail(khz.error());
    frequencies.khz[f] = *khz;
  }
  // A CPU without a policy shows as five missing files, not as an error, so it is recognised here;
  // one file present is enough to serve the CPU.
  if (std::ranges::none_of(frequencies.khz, [](const auto& khz) { return khz.has_value(); })) {
    return std::nullopt;
  }
  return frequencies;
}

}  // namespace

std::vector<Result<CpuFrequencies>> ReadCpuFrequencies(const std::string& sysRoot,
                                                       ReaderPool& readers,
                                                       sysfs::HeldFiles* held) {
  const std::vector<CpuDir> cpus = ListCpuDirs(sysRoot);
  auto reads = readers.ReadEach<Result<std::optional<CpuFrequencies>>>(
      cpus.size(), [&](std::size_t i) { return ReadCpu(cpus[i], held); });
  std::vector<Result<CpuFrequencies>> frequencies;
  for (auto& read : reads) {
    // Failures stay in the list for the caller to report, while a nullopt is dropped here, so the
    // result can be shorter than the CPU list.
    if (!read) {
      frequencies.push_back(Fail(std::move(read.error())));
    } else if (*read) {
      frequencies.push_back(std::move(**read));
    }
  }
  return frequencies;
}

// The descriptors must stand in the order of kCpufreqFiles, since Collect picks descs_[f] for the
// value of file f; swapping two would publish values under the wrong names.
CpufreqCollector::CpufreqCollector(std::string sysRoot, std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      descs_{
          metrics::MetricDescriptor::New(
              metrics::MetricKind::Gauge, std::string(kCpuFrequencyMetric),
              "Current frequency of the CPU (scaling_cur_freq).", {"cpu"}),
          metrics::MetricDescriptor::New(
              metrics::MetricKind::Gauge, std::string(kCpuFrequencyMinMetric),
              "Lowest frequency the CPU runs at (cpuinfo_min_freq).", {"cpu"}),
          metrics::MetricDescriptor::New(
              metrics::MetricKind::Gauge, std::string(kCpuFrequencyMaxMetric),
              "Highest frequency the CPU runs at (cpuinfo_max_freq).", {"cpu"}),
          metrics::MetricDescriptor::New(
              metrics::MetricKind::Gauge, std::string(kCpuScalingFrequencyMinMetric),
              "Lowest frequency the CPU's cpufreq policy allows (scaling_min_freq).", {"cpu"}),
          metrics::MetricDescriptor::New(
              metrics::MetricKind::Gauge, std::string(kCpuScalingFrequencyMaxMetric),
              "Highest frequency the CPU's cpufreq policy allows (scaling_max_freq).", {"cpu"}),
      },
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void CpufreqCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  const auto pass = fs_.Held().BeginPass();
  for (const CpuFrequencies& cpu :
       ServedDevices(ReadCpuFrequencies(fs_.Path(), *readers_, &fs_.Held()), sink)) {
    for (std::size_t f = 0; f < kCpufreqFiles.size(); ++f) {
      // A file the driver lacks gives no sample instead of a zero. A reading of 2400000 becomes
      // 2.4e9 hertz.
      if (!cpu.khz[f]) continue;
      // cpufreq writes kHz.
      sink.Emit(metrics::Sample::New(descs_[f], static_cast<double>(*cpu.khz[f]) * 1e3, {cpu.cpu}));
    }
  }
}

}  // namespace quillmon::collectors
