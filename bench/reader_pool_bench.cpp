// The reader pool over fast files: 32 devices of 40 small files each, every
// device read by opening, reading and closing its files, as a fast sysfs
// chip is. Read one after another on the calling thread (the floor), and by
// ForEachInOrder at fan-outs 1 and 8. Process CPU time counts every thread,
// the pool's readers included: a pool that fans fast reads out to other
// threads shows here as CPU above the floor, and every wake-up of a reader
// as a context switch ("switches" per pass over the devices).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "collectors/reader_pool.h"
#include "read_floor.h"

namespace {

namespace fs = std::filesystem;
using quillmon::collectors::ReaderPool;

constexpr int kDevices = 32;
constexpr int kFilesPerDevice = 40;

class GeneratedDevices {
 public:
  GeneratedDevices() {
    for (int device = 0; device < kDevices; ++device) {
      const fs::path dir = root_ / ("device" + std::to_string(device));
      fs::create_directories(dir);
      auto& files = files_.emplace_back();
      for (int n = 0; n < kFilesPerDevice; ++n) {
        const fs::path file = dir / ("temp" + std::to_string(n) + "_input");
        std::ofstream(file) << 30000 + n << '\n';
        files.push_back(file.string());
      }
    }
  }
  const std::vector<std::vector<std::string>>& Files() const { return files_; }

 private:
  quillmon::bench::BenchDir dir_{"quillmon-pool-bench"};
  const fs::path& root_ = dir_.Path();
  std::vector<std::vector<std::string>> files_;
};

// Context switches of the whole process, its threads included.
long ContextSwitches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

const GeneratedDevices& Devices() {
  static const GeneratedDevices devices;
  return devices;
}

void BM_ReadInTurnFloor(benchmark::State& state) {
  const auto& files = Devices().Files();
  for (auto _ : state) {
    for (const auto& device : files) quillmon::bench::OpenReadClose(device);
  }
}

void BM_ForEachInOrder(benchmark::State& state) {
  const auto& files = Devices().Files();
  ReaderPool pool(static_cast<std::size_t>(state.range(0)));
  std::size_t emitted = 0;
  const long switches = ContextSwitches();
  for (auto _ : state) {
    pool.ForEachInOrder(
        files.size(), [&](std::size_t i) { quillmon::bench::OpenReadClose(files[i]); },
        [&](std::size_t) { ++emitted; });
  }
  benchmark::DoNotOptimize(emitted);
  state.counters["switches"] = benchmark::Counter(static_cast<double>(ContextSwitches() - switches),
                                                  benchmark::Counter::kAvgIterations);
  state.counters["threads"] = static_cast<double>(pool.Threads());
}

BENCHMARK(BM_ReadInTurnFloor)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_ForEachInOrder)
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
