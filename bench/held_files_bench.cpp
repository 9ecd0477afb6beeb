// Attribute files held open between scrapes (--collector.held-files) side
// by side, in one run, with the same scrapes opening and closing every file
// (--collector.held-files=0, as before) and with the floor under both: each
// file the scrape reads opened, read once and closed, nothing else. Within
// each iteration the three run in turn, so a noisy neighbour weighs on all
// alike; each figure is the median over the iterations and each ratio the
// ratio of medians.
//   - BM_HeldHwmonThermalPower/<chips>: the hwmon, thermal_zone and
//     power_supply collectors over a generated tree of 32 to 1,000 chips of
//     40 sensor files each, with a thermal zone per two chips, a cooling
//     device per eight and four supplies: how the cost grows with the tree.
//   - BM_HeldLargeTree: every collector that reads files (all but perf)
//     over the large tree (bench/make_large_tree.py).
// CPU is the process's (user and system, the reader threads included) per
// scrape; latency the scrape's wall time. Beside them: the files and
// descriptors held and the kernel memory (slab) they took. The trees live
// in memory (/dev/shm), as sysfs does, unless TMPDIR names another place.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "collectors/held_files.h"
#include "collectors/hwmon_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/startup.h"
#include "collectors/thermal_zone_collector.h"
#include "large_tree.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "read_floor.h"
#include "util/file_read.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmon;
using sysfs::HeldFileBudget;

// Before any tree is made: a file system in memory is nearer to sysfs than
// a disk's, whose directory listings cost several times as much.
const bool kTreesInMemory = [] {
  std::error_code ec;
  if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", ec)) {
    ::setenv("TMPDIR", "/dev/shm", 0);
  }
  return true;
}();

void WriteFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << content;
}

// Chips laid out as the kernel lays them out (class/hwmon/hwmonN links to
// the chip under its platform device), each with the 40 files of a
// Super-I/O chip; zones, cooling devices and supplies likewise.
class HwmonThermalPowerTree {
 public:
  explicit HwmonThermalPowerTree(int chips) {
    const fs::path sys = Sys();
    fs::create_directories(sys / "class/hwmon");
    fs::create_directories(sys / "class/thermal");
    fs::create_directories(sys / "class/power_supply");
    for (int chip = 0; chip < chips; ++chip) {
      const std::string hwmon = "hwmon" + std::to_string(chip);
      const std::string device = "nct6775." + std::to_string(656 + chip);
      const fs::path chipDir = sys / "devices/platform" / device / "hwmon" / hwmon;
      WriteFile(chipDir / "name", "nct6798\n");
      WriteFile(chipDir / "uevent", "");
      for (int n = 1; n <= 5; ++n) {
        const std::string temp = chipDir / ("temp" + std::to_string(n));
        WriteFile(temp + "_input", std::to_string(30000 + 500 * n + chip) + "\n");
        WriteFile(temp + "_max", "80000\n");
        WriteFile(temp + "_crit", "100000\n");
        WriteFile(temp + "_label", "Core " + std::to_string(n - 1) + "\n");
      }
      for (int n = 0; n < 8; ++n) {
        const std::string in = chipDir / ("in" + std::to_string(n));
        WriteFile(in + "_input", std::to_string(1000 + 100 * n) + "\n");
        WriteFile(in + "_min", "0\n");
      }
      WriteFile(chipDir / "fan1_input", "1054\n");
      WriteFile(chipDir / "fan2_input", "873\n");
      WriteFile(chipDir / "pwm1", "102\n");
      WriteFile(chipDir / "pwm1_enable", "5\n");
      fs::create_directory_symlink("../../../" + device, chipDir / "device");
      fs::create_directory_symlink("../../devices/platform/" + device + "/hwmon/" + hwmon,
                                   sys / "class/hwmon" / hwmon);
    }
    for (int zone = 0; zone < std::max(1, chips / 2); ++zone) {
      const std::string name = "thermal_zone" + std::to_string(zone);
      const fs::path dir = sys / "devices/virtual/thermal" / name;
      WriteFile(dir / "type", "acpitz\n");
      WriteFile(dir / "policy", "step_wise\n");
      WriteFile(dir / "mode", "enabled\n");
      WriteFile(dir / "temp", std::to_string(40000 + zone) + "\n");
      WriteFile(dir / "trip_point_0_temp", "98000\n");
      WriteFile(dir / "trip_point_0_type", "critical\n");
      fs::create_directory_symlink("../../devices/virtual/thermal/" + name,
                                   sys / "class/thermal" / name);
    }
    for (int device = 0; device < std::max(1, chips / 8); ++device) {
      const std::string name = "cooling_device" + std::to_string(device);
      const fs::path dir = sys / "devices/virtual/thermal" / name;
      WriteFile(dir / "type", "Processor\n");
      WriteFile(dir / "cur_state", "0\n");
      WriteFile(dir / "max_state", "10\n");
      WriteFile(dir / "stats/total_trans", "4\n");
      fs::create_directory_symlink("../../devices/virtual/thermal/" + name,
                                   sys / "class/thermal" / name);
    }
    for (int supply = 0; supply < 4; ++supply) {
      const std::string name = "BAT" + std::to_string(supply);
      const fs::path dir =
          sys / "devices/LNXSYSTM:00/PNP0C0A:0" / std::to_string(supply) / "power_supply" / name;
      WriteFile(dir / "type", "Battery\n");
      WriteFile(dir / "status", "Discharging\n");
      WriteFile(dir / "present", "1\n");
      WriteFile(dir / "capacity", "87\n");
      WriteFile(dir / "energy_now", "41342000\n");
      WriteFile(dir / "energy_full", "47520000\n");
      WriteFile(dir / "voltage_now", "16512000\n");
      WriteFile(dir / "power_now", "9876000\n");
      WriteFile(dir / "model_name", "5B10W13975\n");
      WriteFile(dir / "uevent", "POWER_SUPPLY_NAME=" + name + "\n");
      fs::create_directory_symlink(fs::relative(dir, sys / "class/power_supply"),
                                   sys / "class/power_supply" / name);
    }
  }

  std::string Sys() const { return dir_.String() + "/sys"; }

 private:
  bench::BenchDir dir_{"quillmon-held-files"};
};

using bench::LargeTree;

// Reads as the system does and notes the path of every file opened.
class RecordingReader final : public FileReader {
 public:
  Result<std::size_t> ReadOnce(const std::string& path, std::span<char> buffer) const override {
    Note(path);
    return system_.ReadOnce(path, buffer);
  }
  Result<std::size_t> ReadOnceAt(int dirFd, const char* name, const std::string& path,
                                 std::span<char> buffer) const override {
    Note(path);
    return system_.ReadOnceAt(dirFd, name, path, buffer);
  }
  Result<std::string> ReadWhole(const std::string& path, std::size_t maxBytes,
                                FileEnd end) const override {
    Note(path);
    return system_.ReadWhole(path, maxBytes, end);
  }
  Result<std::string> ReadWholeAt(int dirFd, const char* name, const std::string& path,
                                  std::size_t maxBytes, FileEnd end) const override {
    Note(path);
    return system_.ReadWholeAt(dirFd, name, path, maxBytes, end);
  }
  std::vector<std::string> Files() const {
    std::lock_guard lock(mutex_);
    return {files_.begin(), files_.end()};
  }

 private:
  void Note(const std::string& path) const {
    std::lock_guard lock(mutex_);
    files_.insert(path);
  }
  SystemFileReader system_;
  mutable std::mutex mutex_;
  mutable std::set<std::string> files_;
};

std::string Scrape(const metrics::Registry& registry) {
  auto answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
  if (answer.status != 200) std::abort();
  return std::move(answer.body);
}

double ProcessCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kernel's slab in bytes: /proc/slabinfo where it can be read (root),
// else /proc/meminfo's Slab line.
double SlabBytes() {
  std::ifstream slabinfo("/proc/slabinfo");
  std::string line;
  if (slabinfo && std::getline(slabinfo, line) && std::getline(slabinfo, line)) {
    double total = 0;
    while (std::getline(slabinfo, line)) {
      std::istringstream fields(line);
      std::string name;
      double active = 0, objects = 0, size = 0;
      fields >> name >> active >> objects >> size;
      total += active * size;
    }
    return total;
  }
  std::ifstream meminfo("/proc/meminfo");
  std::string key, unit;
  double kib = 0;
  while (meminfo >> key >> kib >> unit) {
    if (key == "Slab:") return kib * 1024;
  }
  return 0;
}

// Room for every file of the tree held, where the process may raise its
// limits; otherwise the figures show how many were held.
void RaiseOpenFilesLimit(std::size_t files) {
  const rlim_t wanted = static_cast<rlim_t>(files * 4 + 4096);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted) return;
  const rlimit raised{wanted, std::max(wanted, limit.rlim_max)};
  if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

double OpenDescriptors() {
  return static_cast<double>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

struct Side {
  std::vector<double> cpu;
  std::vector<double> wall;

  template <typename F>
  void Time(F&& work) {
    const double cpuStart = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(ProcessCpuSeconds() - cpuStart);
  }
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One registry held, one reading as before, and the floor of the files a
// scrape reads, in turn; the pages of both registries must be the same.
void Compare(benchmark::State& state, const std::function<void(metrics::Registry&)>& fill) {
  constexpr std::size_t kHeldLimit = 1 << 20;
  metrics::Registry held, unheld;
  fill(held);
  fill(unheld);
  std::vector<std::string> files;
  {
    HeldFileBudget::SetLimit(0);
    const RecordingReader recorder;
    const ScopedFileReader scoped(recorder);
    Scrape(unheld);
    files = recorder.Files();
  }
  RaiseOpenFilesLimit(files.size());
  const double descriptorsBefore = OpenDescriptors();
  const double slabBefore = SlabBytes();
  HeldFileBudget::SetLimit(kHeldLimit);
  const std::string first = Scrape(held);
  const double slabHeld = SlabBytes() - slabBefore;
  const double descriptorsHeld = OpenDescriptors() - descriptorsBefore;
  const double filesHeld = static_cast<double>(HeldFileBudget::Held());
  HeldFileBudget::SetLimit(0);
  if (Scrape(unheld) != first) state.SkipWithError("held files served another page");

  Side heldSide, unheldSide, floor;
  for (auto _ : state) {
    HeldFileBudget::SetLimit(kHeldLimit);
    heldSide.Time([&] { benchmark::DoNotOptimize(Scrape(held)); });
    HeldFileBudget::SetLimit(0);
    unheldSide.Time([&] { benchmark::DoNotOptimize(Scrape(unheld)); });
    floor.Time([&] { bench::OpenReadClose(files); });
  }
  HeldFileBudget::SetLimit(HeldFileBudget::kDefaultFiles);
  const auto micro = [](double seconds) { return seconds * 1e6; };
  state.counters["files"] = static_cast<double>(files.size());
  state.counters["held_cpu_us"] = micro(Median(heldSide.cpu));
  state.counters["unheld_cpu_us"] = micro(Median(unheldSide.cpu));
  state.counters["floor_cpu_us"] = micro(Median(floor.cpu));
  state.counters["held_p50_us"] = micro(Median(heldSide.wall));
  state.counters["unheld_p50_us"] = micro(Median(unheldSide.wall));
  state.counters["floor_p50_us"] = micro(Median(floor.wall));
  state.counters["cpu_held/floor"] = Median(heldSide.cpu) / Median(floor.cpu);
  state.counters["p50_held/floor"] = Median(heldSide.wall) / Median(floor.wall);
  state.counters["cpu_held/unheld"] = Median(heldSide.cpu) / Median(unheldSide.cpu);
  state.counters["files_held"] = filesHeld;
  state.counters["descriptors_held"] = descriptorsHeld;
  state.counters["slab_kib_held"] = slabHeld / 1024;
}

void BM_HeldHwmonThermalPower(benchmark::State& state) {
  const HwmonThermalPowerTree tree(static_cast<int>(state.range(0)));
  Compare(state, [&](metrics::Registry& registry) {
    registry.Register(std::make_shared<collectors::HwmonCollector>(tree.Sys()));
    registry.Register(std::make_shared<collectors::ThermalZoneCollector>(tree.Sys()));
    registry.Register(std::make_shared<collectors::PowerSupplyCollector>(tree.Sys()));
  });
  state.counters["us_per_chip_held"] =
      state.counters["held_cpu_us"] / static_cast<double>(state.range(0));
}
BENCHMARK(BM_HeldHwmonThermalPower)
    ->Arg(32)
    ->Arg(128)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);

void BM_HeldLargeTree(benchmark::State& state) {
  static const LargeTree tree("quillmon-held-large");
  Compare(state, [&](metrics::Registry& registry) {
    collectors::CollectorSettings settings;
    settings.sysRoot = tree.Sys();
    settings.procRoot = tree.Proc();
    settings.enabled["perf"] = false;
    collectors::RegisterCollectors(registry, settings);
  });
}
BENCHMARK(BM_HeldLargeTree)->Unit(benchmark::kMicrosecond)->Iterations(100);

}  // namespace
