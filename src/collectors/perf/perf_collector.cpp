/*
 * Opens perf events while the collector is built and turns their readings into counter samples at
 * each scrape. Building chooses the CPUs, opens the tracepoints, starts one profiler per enabled
 * kind and CPU, and makes the descriptors last. A scrape walks hardware, software and cache, then
 * the tracepoints, and stops at the first error. Configs tie readings to events, and descriptor
 * keys tie events to metrics.
 */
#include "collectors/perf/perf_collector.h"

#include <algorithm>

#include "collectors/perf/perf_access.h"
#include "collectors/perf/perf_flags.h"
#include "log/logger.h"

namespace quillmon::perf {
namespace {

const char* KindName(PerfKind kind) {
  switch (kind) {
    case PerfKind::Hardware:
      return "hardware";
    case PerfKind::Software:
      return "software";
    case PerfKind::Cache:
      return "cache";
  }
  return "";
}

}  // namespace

std::shared_ptr<PerfCollector> NewPerfCollector(
    const PerfOptions& options, const std::string& procRoot, const PerfEventSource& source,
    std::optional<std::vector<std::int64_t>> affinityCpus, const std::string& sysRoot) {
  auto collector = std::shared_ptr<PerfCollector>(new PerfCollector);
  if (options.disabled) {
    log::Infof("Perf collector is disabled by configuration");
    collector->disabled_ = true;
    return collector;
  }

  std::vector<std::int64_t> cpus;
  if (!options.cpus.empty()) {
    auto parsed = PerfCPUFlagToCPUs(options.cpus, source.PossibleCpus());
    if (!parsed) {
      log::Errorf("Failed to parse CPU flag: {}", parsed.error().Message());
      // This collector has no profilers, tracepoints or descriptors, so a scrape finds nothing to
      // walk and emits nothing.
      return collector;
    }
    cpus = std::move(*parsed);
  } else {
    // An affinity list that is given but empty means no CPUs at all; only nullopt asks for the
    // process's own.
    cpus = affinityCpus ? std::move(*affinityCpus) : AffinityCpus();
  }

  if (!options.tracepoints.empty()) {
    auto tracepoints =
        NewPerfTracepointCollector(options.tracepoints, cpus, procRoot, source, sysRoot);
    if (!tracepoints) {
      // Not fatal: the counters below are still opened, and the null pointer makes scrapes skip
      // tracepoints.
      log::Errorf("Failed to create tracepoint collector: {}", tracepoints.error().Message());
    } else {
      collector->tracepointCollector_ = std::move(*tracepoints);
    }
  }

  struct KindSetUp {
    bool disabled;
    // A reference into the collector, so the loop below stores profilers straight into its maps.
    PerfCollector::KindProfilers& profilers;
    std::vector<std::uint64_t> selection;
  };
  KindSetUp kinds[] = {
      {options.disableHardwareProfilers, collector->hardware_,
       SelectEvents(PerfKind::Hardware, options.hardwareProfilers)},
      {options.disableSoftwareProfilers, collector->software_,
       SelectEvents(PerfKind::Software, options.softwareProfilers)},
      {options.disableCacheProfilers, collector->cache_,
       SelectEvents(PerfKind::Cache, options.cacheProfilers)},
  };
  for (const std::int64_t cpu : cpus) {
    // The order of kinds matters because of the break below: if hardware fails to start on CPU 2,
    // that CPU gets no software or cache profiler, while CPU 3 is still tried with all of them.
    for (KindSetUp& kind : kinds) {
      if (kind.disabled) continue;
      const PerfKind perfKind = kind.profilers.kind;
      auto profiler = PerfProfiler::Open(source, perfKind, kind.selection, static_cast<int>(cpu));
      if (auto started = profiler.Start(); !started) {
        // The failed profiler's events are closed with it, and this CPU gets
        // none of the later kinds.
        log::Errorf("Failed to start {} profiler for CPU {}: {}", KindName(perfKind), cpu,
                    started.error().Message());
        break;
      }
      // A CPU named twice keeps the profilers of its last occurrence.
      kind.profilers.byCPU.insert_or_assign(cpu, std::move(profiler));
    }
  }

  // The check for an empty list also guards cpus.front() below.
  if (!cpus.empty() && collector->EventCount() == 0) {
    // Without a word the operator would only see a page without perf series.
    if (const std::string reason = NoEventReason(source, static_cast<int>(cpus.front()), procRoot);
        !reason.empty()) {
      log::Warnf("Perf collector could open no event: {}", reason);
    }
  }

  // updateStats dereferences its lookup in this map unchecked, so each key in a kind's ReportOrder
  // needs an entry here.
  for (const PerfMetricSpec& metric : PerfMetricSpecs()) {
    collector->desc_.emplace(
        std::string(metric.key),
        metrics::MetricDescriptor::New(metrics::MetricKind::Counter, std::string(metric.name),
                                       std::string(metric.help), {"cpu"}));
  }
  return collector;
}

std::size_t PerfCollector::EventCount() const {
  // Tracepoints add one per CPU, however many of them were selected.
  std::size_t count = tracepointCollector_ ? tracepointCollector_->CPUs().size() : 0;
  for (const KindProfilers* kind : {&hardware_, &software_, &cache_}) {
    for (const auto& [cpu, profiler] : kind->byCPU) count += profiler.EventCount();
  }
  return count;
}

std::size_t PerfCollector::ReadCallsPerScrape() const {
  std::size_t count = tracepointCollector_ ? tracepointCollector_->CPUs().size() : 0;
  for (const KindProfilers* kind : {&hardware_, &software_, &cache_}) {
    // Groups, not events: six counters in one group add 6 to EventCount but 1 here.
    for (const auto& [cpu, profiler] : kind->byCPU) count += profiler.GroupCount();
  }
  return count;
}

Result<void> PerfCollector::updateStats(const KindProfilers& profilers,
                                        metrics::SampleSink& sink) const {
  const auto table = EventTable(profilers.kind);
  // Software readings never fail: an event that cannot be read is left out.
  const bool failOnError = profilers.kind != PerfKind::Software;
  for (const auto& [cpu, profiler] : profilers.byCPU) {
    auto readings = profiler.Read(failOnError);
    // Samples of lower-numbered CPUs have already gone to the sink when a later CPU fails.
    if (!readings) return Fail(readings.error());
    const std::string label = std::to_string(cpu);
    for (const std::string_view key : ReportOrder(profilers.kind)) {
      // The result is dereferenced unchecked below, so each key of ReportOrder must be the descKey
      // of an event in the same kind's table.
      const auto event = std::find_if(table.begin(), table.end(),
                                      [&](const PerfEventSpec& s) { return s.descKey == key; });
      const auto reading =
          std::find_if(readings->begin(), readings->end(),
                       [&](const PerfProfiler::Reading& r) { return r.config == event->config; });
      // An event that was not selected, or whose reading was left out, simply has no series for
      // this CPU.
      if (reading == readings->end()) continue;
      sink.Emit(metrics::Sample::New(desc_.find(key)->second, static_cast<double>(reading->value),
                                     {label}));
    }
  }
  return Ok();
}

void PerfCollector::Collect(metrics::SampleSink& sink) {
  if (disabled_) return;
  for (const KindProfilers* kind : {&hardware_, &software_, &cache_}) {
    // A failure in one kind also skips the later kinds and the tracepoints for this scrape.
    if (auto updated = updateStats(*kind, sink); !updated)
      return sink.DroppedOutput(updated.error());
  }
  if (!tracepointCollector_) return;
  for (const std::int64_t cpu : tracepointCollector_->CPUs()) {
    if (auto updated = tracepointCollector_->UpdateCPU(cpu, sink); !updated) {
      return sink.DroppedOutput(updated.error());
    }
  }
}

}  // namespace quillmon::perf
