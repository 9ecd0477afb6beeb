// Perf readout cost per scrape, next to two floors on the same events: the
// bare group reads the collector makes (one per kind and CPU) and one bare
// read per event, as the events were read before they were grouped.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <vector>

#include "collectors/perf/event_tables.h"
#include "collectors/perf/perf_collector.h"
#include "collectors/perf/perf_profiler.h"
#include "discarding_sink.h"

namespace {

using namespace quillmon;

void BM_PerfCollect(benchmark::State& state) {
  auto collector = perf::NewPerfCollector({});
  bench::DiscardingSink sink;
  for (auto _ : state) collector->Collect(sink);
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  state.counters["events"] = static_cast<double>(collector->EventCount());
  state.counters["reads_per_scrape"] = static_cast<double>(collector->ReadCallsPerScrape());
  state.counters["reads_per_cpu"] =
      static_cast<double>(collector->ReadCallsPerScrape()) / static_cast<double>(cpus);
}
BENCHMARK(BM_PerfCollect);

// Every event the default selection opens, on every online CPU: as one group
// per kind and CPU (`grouped`), or each on its own.
struct OpenEvents {
  explicit OpenEvents(bool grouped) {
    const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    for (const auto kind :
         {perf::PerfKind::Hardware, perf::PerfKind::Software, perf::PerfKind::Cache}) {
      for (int cpu = 0; cpu < cpus; ++cpu) {
        int leader = -1;
        for (const auto config : perf::SelectEvents(kind, {})) {
          perf_event_attr attr = perf::CountingAttr(perf::KernelType(kind), config);
          if (!grouped) attr.read_format &= ~std::uint64_t{PERF_FORMAT_GROUP | PERF_FORMAT_ID};
          // As the collector groups them: an event the group cannot take
          // leads the next one.
          Result<UniqueFd> fd = Fail(Error("no group to join"));
          if (grouped && leader != -1) fd = perf::KernelPerfEvents().Open(attr, cpu, leader);
          const bool joined = fd.has_value();
          if (!joined) fd = perf::KernelPerfEvents().Open(attr, cpu, -1);
          if (!fd) continue;
          (void)perf::KernelPerfEvents().Enable(fd->Get(), 0);
          if (!joined) {
            reads.push_back(fd->Get());
            if (grouped) leader = fd->Get();
          }
          events.push_back(std::move(*fd));
        }
      }
    }
  }
  std::vector<UniqueFd> events;
  std::vector<int> reads;  // the descriptors one pass reads
};

void BareReads(benchmark::State& state, bool grouped) {
  const OpenEvents open(grouped);
  // Room for the largest group: three header words and two per member.
  std::vector<std::uint64_t> buffer(3 + 2 * open.events.size() + 2);
  for (auto _ : state) {
    for (const int fd : open.reads) {
      benchmark::DoNotOptimize(::read(fd, buffer.data(), buffer.size() * sizeof buffer[0]));
    }
  }
  state.counters["reads_per_scrape"] = static_cast<double>(open.reads.size());
}

void BM_BareGroupReadsFloor(benchmark::State& state) {
  BareReads(state, true);
}
BENCHMARK(BM_BareGroupReadsFloor);

void BM_BareReadPerEvent(benchmark::State& state) {
  BareReads(state, false);
}
BENCHMARK(BM_BareReadPerEvent);

}  // namespace
