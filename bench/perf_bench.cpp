// Perf readout cost per scrape, next to the floor of the same number of bare
// read calls on the same kinds of events.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "collectors/perf/event_tables.h"
#include "collectors/perf/perf_collector.h"
#include "metrics/sample_sink.h"

namespace {

using namespace quillmon;

class CountingSink : public metrics::SampleSink {
 public:
  void Emit(metrics::Sample) override { ++count; }
  std::size_t count = 0;
};

void BM_PerfCollect(benchmark::State& state) {
  auto collector = perf::NewPerfCollector({});
  CountingSink sink;
  for (auto _ : state) collector->Collect(sink);
  state.counters["samples_per_scrape"] =
      static_cast<double>(sink.count) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PerfCollect);

// The same events the default selection opens, read with one bare read each.
void BM_BareReadsFloor(benchmark::State& state) {
  const long cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
  std::vector<UniqueFd> fds;
  for (const auto kind :
       {perf::PerfKind::Hardware, perf::PerfKind::Software, perf::PerfKind::Cache}) {
    for (const auto config : perf::SelectEvents(kind, {})) {
      for (int cpu = 0; cpu < cpus; ++cpu) {
        auto fd = perf::KernelPerfEvents().Open(perf::CountingAttr(perf::KernelType(kind), config),
                                                cpu, -1);
        if (fd) {
          (void)perf::KernelPerfEvents().Enable(fd->Get(), 0);
          fds.push_back(std::move(*fd));
        }
      }
    }
  }
  std::array<std::uint64_t, 3> buffer{};
  for (auto _ : state) {
    for (const auto& fd : fds)
      benchmark::DoNotOptimize(::read(fd.Get(), buffer.data(), sizeof buffer));
  }
  state.counters["reads_per_scrape"] = static_cast<double>(fds.size());
}
BENCHMARK(BM_BareReadsFloor);

}  // namespace
