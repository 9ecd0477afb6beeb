// Scrape cost of the thermal zone, power supply and RAPL collectors over a
// large tree, next to the cost of just opening and reading the same files.
// Compare each collector with its baseline as a ratio.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_dir.h"
#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "discarding_sink.h"
#include "read_floor.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmon;

using bench::DiscardingSink;

// A tree with many zones (a trip point each), cooling devices (with
// statistics), supplies and RAPL zones (with a constraint each), and the
// files each collector reads.
struct LargeTree {
  // The body runs after the member initialisers, so root already holds the directory when the
  // first Write uses it. Each loop fills one of the three path lists, which the baselines later
  // read.
  LargeTree() {
    for (int i = 0; i < 32; ++i) {
      const std::string zone = "class/thermal/thermal_zone" + std::to_string(i) + "/";
      Write(thermal, zone + "type", "x86_pkg_temp");
      Write(thermal, zone + "policy", "step_wise");
      Write(thermal, zone + "temp", "45123");
      Write(thermal, zone + "mode", "enabled");
      Write(thermal, zone + "trip_point_0_temp", "100000");
      Write(thermal, zone + "trip_point_0_type", "critical");
      const std::string device = "class/thermal/cooling_device" + std::to_string(i) + "/";
      Write(thermal, device + "type", "Processor");
      Write(thermal, device + "max_state", "10");
      Write(thermal, device + "cur_state", "3");
      Write(thermal, device + "stats/total_trans", "17");
      std::string times;
      // Eleven lines, state 0 to 10, to agree with the max_state of 10 above. State 3 becomes
      // "state3", a tab, "3000" and a newline.
      for (int state = 0; state <= 10; ++state) {
        times += "state" + std::to_string(state) + "\t" + std::to_string(state * 1000) + "\n";
      }
      Write(thermal, device + "stats/time_in_state_ms", times);
    }
    for (int i = 0; i < 4; ++i) {
      const std::string supply = "class/power_supply/BAT" + std::to_string(i) + "/";
      for (const char* file :
           {"capacity", "cycle_count", "energy_full", "energy_full_design", "energy_now",
            "power_now", "present", "voltage_min_design", "voltage_now", "alarm"}) {
        // The numeric files share one value, as only the cost of reading and parsing counts here.
        // With the eight text files below, a supply has 18 files.
        Write(power, supply + file, "12345678");
      }
      for (const char* file : {"capacity_level", "manufacturer", "model_name", "serial_number",
                               "status", "technology", "type", "uevent"}) {
        Write(power, supply + file, "Text");
      }
    }
    for (int i = 0; i < 16; ++i) {
      const std::string zone = "class/powercap/intel-rapl:" + std::to_string(i) + "/";
      // Zones 0, 4, 8 and 12 become package-0 to package-3, and the three after each of them are
      // named core. The directories stay side by side, with no nesting.
      Write(rapl, zone + "name", i % 4 == 0 ? "package-" + std::to_string(i / 4) : "core");
      Write(rapl, zone + "max_energy_range_uj", "262143328850");
      Write(rapl, zone + "energy_uj", "30123456789");
      Write(rapl, zone + "enabled", "1");
      Write(rapl, zone + "constraint_0_name", "long_term");
      Write(rapl, zone + "constraint_0_power_limit_uw", "65000000");
      Write(rapl, zone + "constraint_0_time_window_us", "27983872");
    }
  }

  // Creates one file and records its path in the same step, so a baseline list holds exactly what
  // was written for its collector. A file made any other way would be missing from the baseline
  // and skew the ratio.
  void Write(std::vector<std::string>& files, const std::string& relative,
             const std::string& content) {
    const fs::path path = fs::path(root) / relative;
    // An ofstream does not create directories, and paths such as stats/total_trans lie one level
    // deeper than the rest.
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content << "\n";
    files.push_back(path.string());
  }

  // Members are initialised in the order they are declared, so dir must stay above root, which is
  // read from it.
  quillmon::bench::BenchDir dir{"quillmon-bench"};
  std::string root = dir.String();
  std::vector<std::string> thermal, power, rapl;
};

// Built once, at the first call, then shared by the benchmarks. The callers reach it before their
// timing loop starts, so writing the files is not measured.
const LargeTree& Tree() {
  static const LargeTree tree;
  return tree;
}

void ReadAll(benchmark::State& state, const std::vector<std::string>& files) {
  for (auto _ : state) bench::OpenReadClose(files);
}

// The collector is built once outside the timed loop, so its construction is not measured and
// whatever it keeps between scrapes carries over. One iteration is one whole scrape.
template <typename Collector>
void Collect(benchmark::State& state) {
  Collector collector(Tree().root);
  DiscardingSink sink;
  for (auto _ : state) collector.Collect(sink);
}

void BM_ThermalZoneCollect(benchmark::State& state) {
  Collect<collectors::ThermalZoneCollector>(state);
}
// One iteration reads 352 files: 32 zones with 6 each and 32 cooling devices with 5 each.
void BM_ThermalZoneReadFilesBaseline(benchmark::State& state) {
  ReadAll(state, Tree().thermal);
}
void BM_PowerSupplyCollect(benchmark::State& state) {
  Collect<collectors::PowerSupplyCollector>(state);
}
// 4 supplies with 18 files each make 72 files an iteration.
void BM_PowerSupplyReadFilesBaseline(benchmark::State& state) {
  ReadAll(state, Tree().power);
}
void BM_RaplCollect(benchmark::State& state) {
  Collect<collectors::RaplCollector>(state);
}
// 16 zones with 7 files each make 112 files an iteration.
void BM_RaplReadFilesBaseline(benchmark::State& state) {
  ReadAll(state, Tree().rapl);
}

BENCHMARK(BM_ThermalZoneCollect);
BENCHMARK(BM_ThermalZoneReadFilesBaseline);
BENCHMARK(BM_PowerSupplyCollect);
BENCHMARK(BM_PowerSupplyReadFilesBaseline);
BENCHMARK(BM_RaplCollect);
BENCHMARK(BM_RaplReadFilesBaseline);

}  // namespace
