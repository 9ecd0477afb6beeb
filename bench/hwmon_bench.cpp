// One hwmon collection over a generated tree of 32 chips with 40 sensor files
// each, next to the floor: opening, reading and closing the same sensor files
// and nothing else.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "collectors/hwmon_collector.h"
#include "read_floor.h"

namespace {

namespace fs = std::filesystem;

// Builds one sysfs-like tree on first use and times the collector's full pass over it, a plain
// open-read-close of its sensor files, and the two together as a ratio. Tree() hands each
// benchmark the same GeneratedTree, which gives both the root the collector works from and the
// paths the floor opens. CountingSink takes the samples and only counts them, so no output cost is
// added. The benchmarks fetch the tree ahead of their timed loops, which keeps its building out of
// the figures.
constexpr int kChips = 32;

// The 40 sensor files of one Super-I/O-like chip, with their contents.
std::vector<std::pair<std::string, std::string>> ChipSensorFiles(int chip) {
  // Five temperatures with four files each, eight voltages with two, and four fan and pwm files: 5
  // * 4 + 8 * 2 + 4 = 40.
  std::vector<std::pair<std::string, std::string>> files;
  for (int n = 1; n <= 5; ++n) {
    const std::string temp = "temp" + std::to_string(n);
    // The chip number shifts the reading, so the same sensor differs between chips: temp2 of chip
    // 3 holds 30000 + 1000 + 3 = 31003.
    files.emplace_back(temp + "_input", std::to_string(30000 + 500 * n + chip) + "\n");
    files.emplace_back(temp + "_max", "80000\n");
    files.emplace_back(temp + "_crit", "100000\n");
    files.emplace_back(temp + "_label", "Core " + std::to_string(n - 1) + "\n");
  }
  for (int n = 0; n < 8; ++n) {
    const std::string in = "in" + std::to_string(n);
    files.emplace_back(in + "_input", std::to_string(1000 + 100 * n) + "\n");
    files.emplace_back(in + "_min", "0\n");
  }
  files.emplace_back("fan1_input", "1054\n");
  files.emplace_back("fan2_input", "873\n");
  files.emplace_back("pwm1", "102\n");
  files.emplace_back("pwm1_enable", "5\n");
  return files;
}

void WriteFile(const fs::path& path, const std::string& content) {
  // Parents are made on demand, so the constructor can write into a device's folders without
  // creating them first. Empty content still leaves an empty file, as for a chip's uevent.
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// The tree lives in a temporary directory, laid out like the kernel's: each
// class/hwmon/hwmonN links to devices/platform/nct6775.N/hwmon/hwmonN, whose
// "device" links back to the platform device.
class GeneratedTree {
 public:
  GeneratedTree() {
    const fs::path sys = root_ / "sys";
    // Creating a symlink makes no parent folders, so the one for the class links has to exist
    // before the loop.
    fs::create_directories(sys / "class/hwmon");
    for (int chip = 0; chip < kChips; ++chip) {
      const std::string hwmon = "hwmon" + std::to_string(chip);
      const std::string device = "nct6775." + std::to_string(656 + chip);
      const fs::path deviceDir = sys / "devices/platform" / device;
      const fs::path chipDir = deviceDir / "hwmon" / hwmon;
      WriteFile(deviceDir / "modalias", "platform:nct6775\n");
      WriteFile(deviceDir / "uevent", "DRIVER=nct6775\n");
      WriteFile(deviceDir / "power/runtime_status", "unsupported\n");
      WriteFile(chipDir / "name", "nct6798\n");
      WriteFile(chipDir / "uevent", "");
      WriteFile(chipDir / "power/runtime_status", "unsupported\n");
      // A relative target resolves from the folder holding the link: three steps up from
      // nct6775.656/hwmon/hwmon0 is devices/platform. The chip folder exists by now because its
      // name file was written above.
      fs::create_directory_symlink("../../../" + device, chipDir / "device");
      fs::create_directory_symlink("../../devices/platform/" + device + "/hwmon/" + hwmon,
                                   sys / "class/hwmon" / hwmon);
      for (const auto& [name, content] : ChipSensorFiles(chip)) {
        WriteFile(chipDir / name, content);
        // Only sensor files are listed, 32 * 40 = 1280 in all. Anything the collector spends on
        // name, uevent or the links' targets therefore counts above the floor.
        sensorFiles_.push_back((sys / "class/hwmon" / hwmon / name).string());
      }
    }
  }

  std::string Sys() const { return (root_ / "sys").string(); }
  // The sensor files by the paths the collector opens them through.
  const std::vector<std::string>& SensorFiles() const { return sensorFiles_; }

 private:
  quillmon::bench::BenchDir dir_{"quillmon-hwmon-bench"};
  // Refers to the path held by dir_, so dir_ must stay declared above it.
  const fs::path& root_ = dir_.Path();
  std::vector<std::string> sensorFiles_;
};

const GeneratedTree& Tree() {
  static const GeneratedTree tree;
  return tree;
}

class CountingSink : public quillmon::metrics::SampleSink {
 public:
  void Emit(quillmon::metrics::Sample sample) override {
    benchmark::DoNotOptimize(sample);
    ++count;
  }
  std::size_t count = 0;
};

// A new sink for each call makes the result the count of one collection, not a running total.
std::size_t CollectOnce(quillmon::collectors::HwmonCollector& collector) {
  CountingSink sink;
  collector.Collect(sink);
  return sink.count;
}

void BM_OpenReadCloseFloor(benchmark::State& state) {
  const auto& files = Tree().SensorFiles();
  for (auto _ : state) quillmon::bench::OpenReadClose(files);
  state.counters["files"] = static_cast<double>(files.size());
}

void BM_HwmonCollect(benchmark::State& state) {
  const auto collector = std::make_shared<quillmon::collectors::HwmonCollector>(Tree().Sys());
  std::size_t samples = 0;
  for (auto _ : state) samples = CollectOnce(*collector);
  state.counters["samples"] = static_cast<double>(samples);
}

// Both in turn within each iteration, so that a noisy neighbour weighs on
// both sides of the ratio alike.
void BM_HwmonCollectOverFloor(benchmark::State& state) {
  const auto collector = std::make_shared<quillmon::collectors::HwmonCollector>(Tree().Sys());
  const auto& files = Tree().SensorFiles();
  using Clock = std::chrono::steady_clock;
  Clock::duration collect{}, floor{};
  for (auto _ : state) {
    const auto start = Clock::now();
    benchmark::DoNotOptimize(CollectOnce(*collector));
    // One clock reading ends the collection and starts the floor, so no time falls between the
    // two.
    const auto middle = Clock::now();
    quillmon::bench::OpenReadClose(files);
    floor += Clock::now() - middle;
    collect += middle - start;
  }
  // Divides the summed times, not the ratios of single iterations: 6 and 2 ms of collecting over 2
  // and 2 ms of floor give 8 / 4 = 2. Converting to double first keeps the fraction that whole
  // clock ticks would lose.
  state.counters["ratio"] =
      std::chrono::duration<double>(collect).count() / std::chrono::duration<double>(floor).count();
}

BENCHMARK(BM_OpenReadCloseFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HwmonCollect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HwmonCollectOverFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
