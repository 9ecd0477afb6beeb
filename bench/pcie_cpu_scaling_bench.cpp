// Scrape cost of the PCIe, thermal_throttle and cpufreq collectors as their
// trees grow (64, 256 and 1024 PCI functions; 32, 128 and 512 CPUs), next
// to the cost of opening and reading the same files. The cost per device
// (items_per_second) must stay flat as the tree grows: linear in the size
// of the machine, and a steady multiple of the read floor.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "collectors/cpufreq_collector.h"
#include "collectors/pcie_collector.h"
#include "collectors/thermal_throttle_collector.h"
#include "discarding_sink.h"
#include "read_floor.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmon;

using bench::DiscardingSink;

// A sysfs tree of `size` PCI functions and `size / 2` CPUs, and the files
// each collector reads.
class ScaledTree {
 public:
  // Writes both halves of the tree and, as it goes, notes each file in the list of the collector
  // that reads it. Those lists are what the baselines open, so a file added for a collector must
  // go through Write with the right list, or the floor no longer matches. Each PCI function adds 7
  // + 2 + 3 + 1 = 13 files to pcie.
  explicit ScaledTree(int size) {
    // About a hundred bytes, so the single 128-byte read of OpenReadClose still takes in a whole
    // counter file.
    const std::string aer =
        "RxErr 0\nBadTLP 0\nBadDLLP 0\nRollover 0\nTimeout 0\nNonFatalErr 0\nCorrIntErr 0\n"
        "HeaderOF 0\nTOTAL_ERR_COR 0\n";
    for (int n = 0; n < size; ++n) {
      char address[16];
      // Eight functions to a device and eight devices to a bus: n = 77 gives bus 77 / 64 = 1,
      // device 9 % 8 = 1 and function 5, so 0000:01:01.5. The largest tree ends at 0000:0f:07.7,
      // twelve characters and the terminator, which fits the buffer.
      std::snprintf(address, sizeof address, "0000:%02x:%02x.%d", n / 64, (n / 8) % 8, n % 8);
      const std::string dir = "devices/pci0000:00/" + std::string(address);
      for (const char* file : {"class", "vendor", "device", "subsystem_vendor", "subsystem_device",
                               "current_link_width", "max_link_width"}) {
        Write(pcie, dir + "/" + file, "0x8086");
      }
      Write(pcie, dir + "/current_link_speed", "16.0 GT/s PCIe");
      Write(pcie, dir + "/max_link_speed", "16.0 GT/s PCIe");
      for (const char* file : {"aer_dev_correctable", "aer_dev_nonfatal", "aer_dev_fatal"}) {
        Write(pcie, dir + "/" + file, aer);
      }
      Write(pcie, dir + "/net/eth" + std::to_string(n) + "/address", "b4:96:91:00:00:00");
      // The link below needs its parent folder. From the second function on this finds it in place
      // and does nothing.
      fs::create_directories(root / "bus/pci/devices");
      fs::create_symlink(root / dir, root / "bus/pci/devices" / address);
    }
    for (int cpu = 0; cpu < size / 2; ++cpu) {
      const std::string dir = "devices/system/cpu/cpu" + std::to_string(cpu);
      Write(throttle, dir + "/online", "1");
      // Takes the path that Write has just appended, so it must directly follow the write of
      // online. The file is made once but stands in both lists.
      cpufreq.push_back(throttle.back());  // both read it
      // Packages hold 64 CPUs with 32 core numbers, so two CPUs share a core: 68 and 100 are both
      // core 4 of package 1. The smallest tree, with 32 CPUs, has one package and no shared cores.
      Write(throttle, dir + "/topology/physical_package_id", std::to_string(cpu / 64));
      Write(throttle, dir + "/topology/core_id", std::to_string(cpu % 32));
      for (const char* file : {"core_throttle_count", "core_throttle_total_time_ms",
                               "package_throttle_count", "package_throttle_total_time_ms"}) {
        Write(throttle, dir + "/thermal_throttle/" + file, "12");
      }
      const std::string policy = "devices/system/cpu/cpufreq/policy" + std::to_string(cpu);
      for (const char* file : collectors::kCpufreqFiles) Write(cpufreq, policy + "/" + file, "1");
      // Each CPU has a policy of its own, reached from the CPU's folder through this link. Both
      // ends exist already, made by the writes above.
      fs::create_directory_symlink(root / policy, root / dir / "cpufreq");
    }
  }

  fs::path root = dir_.Path();
  std::vector<std::string> pcie, throttle, cpufreq;

 private:
  // Adds the closing newline itself, so callers pass bare values. The path noted is the real one
  // under devices, not one through a link.
  void Write(std::vector<std::string>& files, const std::string& relative,
             const std::string& content) {
    const fs::path path = root / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content << "\n";
    files.push_back(path.string());
  }

  bench::BenchDir dir_{"quillmon-scaling"};
};

// Builds the tree of a size on first request and keeps it until exit, so the benchmarks with the
// same argument share one. The map holds pointers, and the references handed out stay valid as
// further sizes are added.
const ScaledTree& Tree(int size) {
  static std::map<int, std::unique_ptr<ScaledTree>> trees;
  auto& tree = trees[size];
  if (!tree) tree = std::make_unique<ScaledTree>(size);
  return *tree;
}

// The benchmark's argument picks the tree, while `devices` says how many items one pass counts
// for, as the two differ for the CPU collectors. Tree and collector are made before the loop and
// are not timed.
template <typename Collector>
void Collect(benchmark::State& state, int devices) {
  Collector collector(Tree(static_cast<int>(state.range(0))).root.string());
  DiscardingSink sink;
  for (auto _ : state) collector.Collect(sink);
  // With 256 devices, 100 iterations count as 25600 items, which makes the rate comparable between
  // tree sizes.
  state.SetItemsProcessed(state.iterations() * devices);
}

// Counts items the same way as Collect, so dividing the two rates of one size gives the
// collector's multiple of the floor.
void ReadAll(benchmark::State& state, const std::vector<std::string>& files, int devices) {
  for (auto _ : state) bench::OpenReadClose(files);
  state.SetItemsProcessed(state.iterations() * devices);
}

void BM_PcieCollect(benchmark::State& state) {
  Collect<collectors::PcieCollector>(state, static_cast<int>(state.range(0)));
}
void BM_PcieReadFilesBaseline(benchmark::State& state) {
  ReadAll(state, Tree(static_cast<int>(state.range(0))).pcie, static_cast<int>(state.range(0)));
}
void BM_ThermalThrottleCollect(benchmark::State& state) {
  // Half the argument, matching the constructor's CPU loop: 256 stands for 128 CPUs. Counting by
  // functions here would double the rate.
  Collect<collectors::ThermalThrottleCollector>(state, static_cast<int>(state.range(0) / 2));
}
void BM_ThermalThrottleReadFilesBaseline(benchmark::State& state) {
  ReadAll(state, Tree(static_cast<int>(state.range(0))).throttle,
          static_cast<int>(state.range(0) / 2));
}
void BM_CpufreqCollect(benchmark::State& state) {
  Collect<collectors::CpufreqCollector>(state, static_cast<int>(state.range(0) / 2));
}
void BM_CpufreqReadFilesBaseline(benchmark::State& state) {
  ReadAll(state, Tree(static_cast<int>(state.range(0))).cpufreq,
          static_cast<int>(state.range(0) / 2));
}

// The argument is the number of PCI functions; the CPUs are half as many.
BENCHMARK(BM_PcieCollect)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
// A baseline needs the same arguments as its collector, or a size is left without a floor to
// compare with.
BENCHMARK(BM_PcieReadFilesBaseline)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThermalThrottleCollect)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ThermalThrottleReadFilesBaseline)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpufreqCollect)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CpufreqReadFilesBaseline)->Arg(64)->Arg(256)->Arg(1024)->Unit(benchmark::kMicrosecond);

}  // namespace
