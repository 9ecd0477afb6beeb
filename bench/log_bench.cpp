// The cost of one log line written to the rotated file, next to the cost of
// writing the same bytes with a bare write(2), and of a call below the
// threshold. Quote the ratios: the machines are shared.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_dir.h"
#include "log/file_rotator.h"
#include "log/logger.h"

namespace {

using namespace quillmon;

constexpr std::int64_t kNoRotation = std::int64_t{1} << 40;
constexpr std::chrono::hours kWeek{168};

// A fresh directory for the log files, removed afterwards.
class TempDir {
 public:
  std::string File(const char* name) const { return dir_.String() + "/" + name; }

 private:
  quillmon::bench::BenchDir dir_{"quillmon-bench"};
};

// One line to the file in each --log.format layout (0 default, 1 logfmt,
// 2 json).
void BM_InfoLineToFile(benchmark::State& state) {
  TempDir tree;
  log::Init(log::NewFileRotator(tree.File("q.log"), kNoRotation, kWeek), "info");
  log::SetLineFormat(static_cast<log::LineFormat>(state.range(0)));
  for (auto _ : state) log::Infof("Server is running on {}", "127.0.0.1:9124");
  log::InitDefaultLog();
}
BENCHMARK(BM_InfoLineToFile)->DenseRange(0, 2);

// Baseline: the same number of bytes appended with one write each.
void BM_BareWriteOfALine(benchmark::State& state) {
  TempDir tree;
  const int fd = ::open(tree.File("q.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
  const std::string line(
      "[INFO] 2024-05-01T12:30:05.123456789+02:00  [src/service/server.cpp:120]:  "
      "Server is running on 127.0.0.1:9124\n");
  for (auto _ : state) benchmark::DoNotOptimize(::write(fd, line.data(), line.size()));
  ::close(fd);
}
BENCHMARK(BM_BareWriteOfALine);

void BM_DebugLineBelowThreshold(benchmark::State& state) {
  log::InitDefaultLog();
  for (auto _ : state) log::Debugf("scrape took {} ms", 12);
}
BENCHMARK(BM_DebugLineBelowThreshold);

}  // namespace
