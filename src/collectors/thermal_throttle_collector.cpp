/*
 * Reads the throttle counters in the CPUs' thermal_throttle directories and serves them once per
 * physical core and once per package. ReadCoreThrottles makes two rounds through the reader pool:
 * the first finds where the CPUs sit, a plain loop then picks the first CPU of a core and of a
 * package, and the second reads counters for those picks. Failures travel as values next to the
 * good readings, so one bad CPU does not stop the others.
 */
#include "collectors/thermal_throttle_collector.h"

#include <set>
#include <utility>

#include "collectors/cpu_dirs.h"
#include "collectors/device_failures.h"

namespace quillmon::collectors {
namespace {

// Where an online CPU sits; nullopt for an offline one.
struct CpuPlace {
  std::size_t cpu;  // index into the CPU list
  std::string package;
  std::string core;
};

// A topology id: decimal, -1 where the architecture has none.
Result<std::string> ReadTopologyId(const sysfs::Dir& cpu, const char* name) {
  const sysfs::FilePath path(cpu, name);
  auto id = sysfs::NamingFile(sysfs::ReadIntAttributeOnce(path, sysfs::NumberBase::Decimal), path);
  if (!id) return Fail(id.error());
  // Parsing and printing again gives an id one spelling, so two CPUs of the same core compare
  // equal in the set of cores seen. An id of -1 becomes "-1" and is grouped like the others.
  return std::to_string(*id);
}

// An offline CPU ends at the online check, before its topology files are read. The index goes
// along because later steps drop CPUs, after which a position in the shorter list no longer
// matches the CPU list.
Result<std::optional<CpuPlace>> ReadPlace(const CpuDir& cpu, std::size_t index,
                                          sysfs::HeldFiles* held) {
  const sysfs::Dir dir(cpu.path, held);
  auto online = CpuOnline(dir);
  if (!online) return Fail(online.error());
  if (!*online) return std::optional<CpuPlace>();
  auto package = ReadTopologyId(dir, "topology/physical_package_id");
  if (!package) return Fail(package.error());
  auto core = ReadTopologyId(dir, "topology/core_id");
  if (!core) return Fail(core.error());
  return CpuPlace{index, std::move(*package), std::move(*core)};
}

Result<std::optional<std::uint64_t>> ReadOptionalCount(const sysfs::Dir& dir, const char* name) {
  const sysfs::FilePath path(dir, name);
  return sysfs::NamingFile(sysfs::ReadOptionalUintAttributeOnce(path, sysfs::kMissing), path);
}

// nullopt for a CPU without thermal_throttle files (no such hardware).
Result<std::optional<CoreThrottle>> ReadThrottle(const CpuDir& cpu, CpuPlace place, bool packageToo,
                                                 sysfs::HeldFiles* held) {
  const sysfs::Dir dir(cpu.path + "/thermal_throttle", held);
  CoreThrottle throttle;
  throttle.package = std::move(place.package);
  throttle.core = std::move(place.core);
  // The pointers lead into `throttle`, which must stay in place until the loop is done. The
  // package rows are skipped for a CPU that is not first of its package; those counts stay
  // nullopt, and the core count alone then decides whether the core is served.
  const struct {
    const char* file;
    std::optional<std::uint64_t>* into;
    bool read;
  } counts[] = {
      {"core_throttle_count", &throttle.coreCount, true},
      {"core_throttle_total_time_ms", &throttle.coreTimeMs, true},
      {"package_throttle_count", &throttle.packageCount, packageToo},
      {"package_throttle_total_time_ms", &throttle.packageTimeMs, packageToo},
  };
  for (const auto& count : counts) {
    if (!count.read) continue;
    auto value = ReadOptionalCount(dir, count.file);
    if (!value) return Fail(value.error());
    *count.into = *value;
  }
  if (!throttle.coreCount && !throttle.packageCount) return std::optional<CoreThrottle>();
  return throttle;
}

}  // namespace

std::vector<Result<CoreThrottle>> ReadCoreThrottles(const std::string& sysRoot, ReaderPool& readers,
                                                    sysfs::HeldFiles* held) {
  const std::vector<CpuDir> cpus = ListCpuDirs(sysRoot);
  // First where each CPU sits, so that only one CPU of each core is read.
  auto places = readers.ReadEach<Result<std::optional<CpuPlace>>>(
      cpus.size(), [&](std::size_t i) { return ReadPlace(cpus[i], i, held); });
  std::vector<Result<CoreThrottle>> throttles;
  std::vector<std::pair<CpuPlace, bool>> firsts;  // and whether first of its package
  std::set<std::pair<std::string, std::string>> coresSeen;
  std::set<std::string> packagesSeen;
  for (auto& place : places) {
    if (!place) {
      throttles.push_back(Fail(std::move(place.error())));
      continue;
    }
    // The key is the pair, as core ids may repeat between packages: (0, 0) and (1, 0) are two
    // cores. With CPUs 0 to 3 at (0, 0), (0, 1), (0, 0), (0, 1), CPU 0 is kept as first of its
    // package, CPU 1 as not first, and CPUs 2 and 3 are skipped. An offline or failed CPU marks
    // nothing as seen, so its sibling can still stand for the core.
    if (!*place || !coresSeen.emplace((*place)->package, (*place)->core).second) continue;
    const bool packageFirst = packagesSeen.insert((*place)->package).second;
    firsts.emplace_back(std::move(**place), packageFirst);
  }
  auto reads =
      readers.ReadEach<Result<std::optional<CoreThrottle>>>(firsts.size(), [&](std::size_t i) {
        return ReadThrottle(cpus[firsts[i].first.cpu], firsts[i].first, firsts[i].second, held);
      });
  for (auto& read : reads) {
    if (!read) {
      throttles.push_back(Fail(std::move(read.error())));
    } else if (*read) {
      throttles.push_back(std::move(**read));
    }
  }
  return throttles;
}

ThermalThrottleCollector::ThermalThrottleCollector(std::string sysRoot,
                                                   std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      coreThrottles_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kCpuCoreThrottlesMetric),
          "Times the physical core was throttled for heat (core_throttle_count).",
          {"package", "core"})),
      coreSeconds_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kCpuCoreThrottleSecondsMetric),
          "Time the physical core spent throttled for heat (core_throttle_total_time_ms).",
          {"package", "core"})),
      packageThrottles_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kCpuPackageThrottlesMetric),
          "Times the package was throttled for heat (package_throttle_count).", {"package"})),
      packageSeconds_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kCpuPackageThrottleSecondsMetric),
          "Time the package spent throttled for heat (package_throttle_total_time_ms).",
          {"package"})),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {}

void ThermalThrottleCollector::Collect(metrics::SampleSink& sink) {
  using metrics::Sample;
  if (!fs_.Found()) return;
  const auto pass = fs_.Held().BeginPass();
  const auto emit = [&](const metrics::DescriptorPtr& desc, std::optional<std::uint64_t> value,
                        double scale, std::initializer_list<std::string_view> labels) {
    // An absent count gives no sample, not a zero. A time of 2500 ms with scale 1e-3 is sent as
    // 2.5 seconds.
    if (value) sink.Emit(Sample::New(desc, *value * scale, labels));
  };
  for (const CoreThrottle& t :
       ServedDevices(ReadCoreThrottles(fs_.Path(), *readers_, &fs_.Held()), sink)) {
    emit(coreThrottles_, t.coreCount, 1, {t.package, t.core});
    emit(coreSeconds_, t.coreTimeMs, 1e-3, {t.package, t.core});
    // Package counts are set just in the entry of the package's first CPU, so this loop over cores
    // does not repeat them for the package's other cores.
    emit(packageThrottles_, t.packageCount, 1, {t.package});
    emit(packageSeconds_, t.packageTimeMs, 1e-3, {t.package});
  }
}

}  // namespace quillmon::collectors
