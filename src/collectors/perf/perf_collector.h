#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collectors/perf/event_tables.h"
#include "collectors/perf/perf_options.h"
#include "collectors/perf/perf_profiler.h"
#include "collectors/perf/tracepoint_collector.h"
#include "metrics/metric.h"

namespace quillmon::perf {

// Per-CPU hardware, software and cache counters and tracepoint counts. The
// events are opened and enabled once, at construction, and read at every
// scrape; after construction nothing changes, so scrapes may overlap freely.
class PerfCollector : public metrics::Metric {
 public:
  void Collect(metrics::SampleSink& sink) override;

  // How many events are open: counters, and tracepoint groups per CPU.
  std::size_t EventCount() const;
  // The read calls one scrape makes: one per event group (a kind's
  // counters on a CPU, unless the PMU cannot count them all at once) and
  // one per tracepoint group.
  std::size_t ReadCallsPerScrape() const;

 private:
  friend std::shared_ptr<PerfCollector> NewPerfCollector(const PerfOptions&, const std::string&,
                                                         const PerfEventSource&,
                                                         std::optional<std::vector<std::int64_t>>,
                                                         const std::string&);

  // One kind's profilers with, per profiler, the descriptors of the events it
  // reports in their emission order.
  struct KindProfilers {
    PerfKind kind;
    std::map<std::int64_t, PerfProfiler> byCPU;
  };

  Result<void> updateStats(const KindProfilers& profilers, metrics::SampleSink& sink) const;

  bool disabled_ = false;
  KindProfilers hardware_{PerfKind::Hardware, {}};
  KindProfilers software_{PerfKind::Software, {}};
  KindProfilers cache_{PerfKind::Cache, {}};
  // descriptor key -> descriptor
  std::map<std::string, metrics::DescriptorPtr, std::less<>> desc_;
  std::unique_ptr<PerfTracepointCollector> tracepointCollector_;
};

// Builds the collector from the perf options; never fails: problems are
// logged and leave a collector that reports less. `procRoot` is where the
// mounts file is read to find tracefs; `affinityCpus` replaces the CPUs this
// process may run on (tests); `sysRoot` is where a tracefs mounted
// below /sys is read. When not one event opens, one warning says why.
std::shared_ptr<PerfCollector> NewPerfCollector(
    const PerfOptions& options, const std::string& procRoot = "/proc",
    const PerfEventSource& source = KernelPerfEvents(),
    std::optional<std::vector<std::int64_t>> affinityCpus = std::nullopt,
    const std::string& sysRoot = "/sys");

}  // namespace quillmon::perf
