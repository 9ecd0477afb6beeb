// One whole scrape over the large hardware tree (bench/make_large_tree.py),
// in process: gathering, checks, ordering and the text page, without HTTP.
// Beside it, each collector's own Collect over the same tree, so the share
// of each in a scrape shows. bench/scripts/large_tree.sh sets the scrape
// over HTTP against a replay of the same file accesses.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "collectors/cpufreq_collector.h"
#include "collectors/dmi_collector.h"
#include "collectors/drm_collector.h"
#include "collectors/edac_collector.h"
#include "collectors/hwmon_collector.h"
#include "collectors/mdadm_collector.h"
#include "collectors/nvme_collector.h"
#include "collectors/pcie_collector.h"
#include "collectors/power_supply_collector.h"
#include "collectors/rapl_collector.h"
#include "collectors/thermal_throttle_collector.h"
#include "collectors/thermal_zone_collector.h"
#include "collectors/watchdog_collector.h"
#include "large_tree.h"
#include "metrics/exposition.h"
#include "metrics/registry.h"
#include "metrics/sample_sink.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmon;

// Times thirteen collectors over one shared tree, first together as a full scrape and then one by
// one. The kCollectors table drives both: BM_ScrapeLargeTree registers a collector from each row
// in one registry, while kRegistered turns each row into a benchmark of its own that runs
// CollectLargeTree with that row's factory. Tree() makes the tree when a benchmark first asks for
// it, ahead of the timed loop. In the single runs the samples end in a CountingSink, which counts
// them and keeps the compiler from dropping the work of making them.
class CountingSink : public metrics::SampleSink {
 public:
  void Emit(metrics::Sample sample) override {
    benchmark::DoNotOptimize(sample);
    ++count;
  }
  std::size_t count = 0;
};

using quillmon::bench::LargeTree;

// Built by the first call and kept until the process exits. The generator script runs at that
// point, so listing the benchmarks without running them does not start it.
const LargeTree& Tree() {
  static const LargeTree tree("quillmon-large");
  return tree;
}

using Factory = std::shared_ptr<metrics::Metric> (*)(const LargeTree&);

// The file-reading collectors in their start-up order, rooted at the tree.
const std::pair<const char*, Factory> kCollectors[] = {
    {"cpufreq",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       // The lambdas capture nothing, which lets them convert to the plain function pointer
       // Factory, and they name the base pointer as return type because that conversion needs the
       // exact signature.
       return std::make_shared<collectors::CpufreqCollector>(t.Sys());
     }},
    {"dmi",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::DMICollector>(t.Sys());
     }},
    {"drm",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::DrmCollector>(t.Sys());
     }},
    {"edac",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::EdacCollector>(t.Sys());
     }},
    {"hwmon",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::HwmonCollector>(t.Sys());
     }},
    {"mdadm",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       // The one row that needs two roots, with proc ahead of sys. Both are plain strings, so take
       // care to keep the order.
       return std::make_shared<collectors::MdadmCollector>(t.Proc(), t.Sys());
     }},
    {"nvme",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::NVMeCollector>(t.Sys());
     }},
    {"pcie",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::PcieCollector>(t.Sys());
     }},
    {"power_supply",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::PowerSupplyCollector>(t.Sys());
     }},
    {"rapl",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::RaplCollector>(t.Sys());
     }},
    {"thermal_throttle",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::ThermalThrottleCollector>(t.Sys());
     }},
    {"thermal_zone",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::ThermalZoneCollector>(t.Sys());
     }},
    {"watchdog",
     [](const LargeTree& t) -> std::shared_ptr<metrics::Metric> {
       return std::make_shared<collectors::WatchdogCollector>(t.Sys());
     }},
};

void BM_ScrapeLargeTree(benchmark::State& state) {
  metrics::Registry registry;
  // Fills the registry before the loop, so neither making the collectors nor building the tree is
  // timed.
  for (const auto& [name, make] : kCollectors) registry.Register(make(Tree()));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const HttpAnswer answer = metrics::Scrape(registry, std::nullopt, std::nullopt);
    // Checked in each iteration, so a failed scrape cannot pass for a fast one. After
    // SkipWithError the loop has to be left at once, which the return does.
    if (answer.status != 200) {
      state.SkipWithError(("scrape answered " + std::to_string(answer.status)).c_str());
      return;
    }
    // Overwritten each time round, so the counter shows the size of the last page and not a sum.
    bytes = answer.body.size();
  }
  state.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ScrapeLargeTree)->Unit(benchmark::kMicrosecond);

void CollectLargeTree(benchmark::State& state, Factory make) {
  const auto collector = make(Tree());
  // One sink serves the whole run, so its count grows over all iterations.
  CountingSink sink;
  for (auto _ : state) collector->Collect(sink);
  // A collector that finds nothing in the tree would make its figure, and
  // the tree, meaningless.
  if (sink.count == 0) state.SkipWithError("no samples from the tree");
  // Brings the running total back to one pass: 20 iterations of 500 samples count 10000, and 10000
  // / 20 = 500.
  state.counters["samples"] =
      static_cast<double>(sink.count) / static_cast<double>(state.iterations());
}

// The initialiser runs for its side effect: it adds the benchmarks during static initialisation,
// in time for the library's main to find them. The table stands above it in the same file and is
// thus ready by then. A new row in the table gets its benchmark here, and its place in the full
// scrape, with no other change.
const bool kRegistered = [] {
  for (const auto& [name, make] : kCollectors) {
    // The row's name ends the benchmark's name, as in BM_CollectLargeTree/hwmon, so a filter can
    // pick one collector. The factory is passed on as the second argument of CollectLargeTree.
    benchmark::RegisterBenchmark((std::string("BM_CollectLargeTree/") + name).c_str(),
                                 CollectLargeTree, make)
        ->Unit(benchmark::kMicrosecond);
  }
  return true;
}();

}  // namespace
