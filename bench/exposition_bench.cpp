// Cost per sample of one scrape's exposition for 100,000 samples: making
// them, checking, ordering and writing the text page, set against
// compressing that page with gzip and zstd, all in one run. The page work
// should take well under a third of the gzip time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "metrics/compression.h"
#include "metrics/gatherer.h"
#include "metrics/negotiation.h"
#include "metrics/proto_format.h"
#include "metrics/text_format.h"

namespace quillmon::metrics {
namespace {

// Builds one fixed set of samples, then times turning copies of it into a text or protobuf page,
// making the samples anew, and compressing the finished text page. Samples() and TextPage() each
// build their data on first use and keep it, so the benchmarks share the same input. Work that
// consumes samples gets fresh copies, made while the timer is paused. PerSample() divides by this
// constant rather than by a counted size, so the set must hold exactly this many samples for the
// figures to be right.
constexpr int kSampleCount = 100'000;

// Hardware-like series: per family, chips times sensors (or CPUs), emitted
// the way collectors walk their directories.
std::vector<Sample> HardwareSamples() {
  // The order of labels here is the order in which the values must be passed to Sample::New.
  struct Family {
    const char* name;
    const char* help;
    MetricKind kind;
    std::vector<std::string> labels;
  };
  // The number of labels and the first label's name choose how values are made below; a new
  // two-label family starting with neither "chip" nor "type" gets the controller pattern.
  const Family families[] = {
      {"node_hwmon_temp_celsius",
       "Hardware monitor for temperature (input)",
       MetricKind::Gauge,
       {"chip", "sensor"}},
      {"node_hwmon_temp_max_celsius",
       "Hardware monitor for temperature (max)",
       MetricKind::Gauge,
       {"chip", "sensor"}},
      {"node_hwmon_in_volts",
       "Hardware monitor for voltage (input)",
       MetricKind::Gauge,
       {"chip", "sensor"}},
      {"node_hwmon_fan_rpm",
       "Hardware monitor for fan revolutions per minute (input)",
       MetricKind::Gauge,
       {"chip", "sensor"}},
      {"node_perf_cpucycles_total",
       "Number of CPU cycles (frequency scaled)",
       MetricKind::Counter,
       {"cpu"}},
      {"node_perf_instructions_total", "Number of CPU instructions", MetricKind::Counter, {"cpu"}},
      {"node_thermal_zone_temp",
       "Zone temperature in Celsius",
       MetricKind::Gauge,
       {"type", "zone"}},
      {"node_edac_csrow_correctable_errors_total",
       "Total correctable memory errors for this csrow.",
       MetricKind::Counter,
       {"controller", "csrow"}},
  };
  std::vector<Sample> samples;
  samples.reserve(kSampleCount);
  // Integer division: 100,000 over 8 families gives 12,500 each with no remainder. A family count
  // that does not divide evenly would leave fewer samples than PerSample() assumes.
  const int perFamily = kSampleCount / static_cast<int>(std::size(families));
  for (const Family& family : families) {
    const auto desc = MetricDescriptor::New(family.kind, family.name, family.help, family.labels);
    for (int i = 0; i < perFamily; ++i) {
      std::vector<std::string> values;
      if (family.labels.size() == 1) {
        values = {std::to_string(i)};
      } else if (family.labels[0] == "chip") {
        // Sixteen sensors to a chip, so i = 35 is sensor 3 of chip 2 and no pair repeats. Index 11
        // is the first character after "node_hwmon_", which tells the temp families from the
        // others.
        values = {"platform_nct6775_" + std::to_string(i / 16),
                  family.name[11] == 't' ? "temp" + std::to_string(i % 16)
                                         : "in" + std::to_string(i % 16)};
      } else {
        // The second value works out to i itself (70 gives 6 + 64), which keeps zones distinct
        // although their type is constant; the controller for 70 is 2.
        values = {family.labels[0] == "type" ? "x86_pkg_temp" : std::to_string(i / 32),
                  std::to_string(i % 32 + (i / 32) * 32)};
      }
      // Counters grow with i, while gauges cycle through 700 values from 30.5 to 117.875, so the
      // page mixes long and short numbers.
      const double value =
          family.kind == MetricKind::Counter ? 1.7560473e7 + i * 1013.0 : 30.5 + (i % 700) * 0.125;
      samples.push_back(Sample::New(desc, value, std::move(values)));
    }
  }
  return samples;
}

const std::vector<Sample>& Samples() {
  static const std::vector<Sample> samples = HardwareSamples();
  return samples;
}

// Must be called inside the benchmark loop with the timer running, and returns with it running.
// Copying the samples is left out of the time; emitting them and Finish() are counted.
Gathering GatherCopies(benchmark::State& state) {
  state.PauseTiming();
  std::vector<Sample> copies = Samples();
  state.ResumeTiming();
  Gatherer gatherer;
  for (Sample& sample : copies) gatherer.Emit(std::move(sample));
  Gathering gathering = std::move(gatherer).Finish();
  state.PauseTiming();
  copies = {};  // freeing the collector's copies is not the page's cost
  state.ResumeTiming();
  return gathering;
}

const std::string& TextPage() {
  static const std::string page = [] {
    Gatherer gatherer;
    // Emits copies, because the shared samples must stay intact for the other benchmarks.
    for (const Sample& sample : Samples()) gatherer.Emit(sample);
    const Gathering gathering = std::move(gatherer).Finish();
    std::string text;
    WriteText(text, gathering.families, EscapingScheme::Underscores);
    return text;
  }();
  return page;
}

// CPU time per sample, printed with an SI prefix ("195ns").
void PerSample(benchmark::State& state) {
  // The rate is samples times iterations over CPU time, and inverting it gives seconds per sample:
  // 20 ms per iteration comes out as 200ns.
  state.counters["per_sample"] = benchmark::Counter(
      kSampleCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CheckSortEncodeText(benchmark::State& state) {
  for (auto _ : state) {
    Gathering gathering = GatherCopies(state);
    std::string page;
    // Room for 96 bytes a sample, 9.6 MB in all, spares the timed write repeated regrowth up to
    // that size.
    page.reserve(kSampleCount * 96);
    WriteText(page, gathering.families, EscapingScheme::Underscores);
    benchmark::DoNotOptimize(page.data());
    state.PauseTiming();
    // Emptied while the timer is stopped; otherwise its destructor would run at the end of the
    // loop body and be timed.
    gathering = {};
    state.ResumeTiming();
  }
  PerSample(state);
  // Read after the loop, so that building the shared page on first use is not timed.
  state.counters["page_bytes"] = static_cast<double>(TextPage().size());
}

void BM_CheckSortEncodeProtobuf(benchmark::State& state) {
  for (auto _ : state) {
    Gathering gathering = GatherCopies(state);
    // Nothing is reserved here, so the growth of this page is part of the measured time.
    std::string page;
    WriteProtobuf(page, gathering.families, EscapingScheme::Underscores, Encoding::ProtoDelimited);
    benchmark::DoNotOptimize(page.data());
    state.PauseTiming();
    gathering = {};
    state.ResumeTiming();
  }
  PerSample(state);
}

// Making the samples as collectors do, from label values already read:
// the label checks and the pairs laid out in name order.
void BM_MakeSamples(benchmark::State& state) {
  struct Made {
    DescriptorPtr desc;
    double value;
    std::vector<std::string> values;
  };
  std::vector<Made> inputs;
  inputs.reserve(kSampleCount);
  for (const Sample& sample : Samples()) {
    std::vector<std::string> values;
    // Sample::New takes values in the descriptor's label order, while a sample keeps its pairs by
    // name, so each value is looked up by its label.
    for (const std::string& name : sample.Desc()->VariableLabels()) {
      for (const LabelPair& label : sample.Labels()) {
        if (label.name == name) values.push_back(label.value);
      }
    }
    inputs.push_back({sample.Desc(), sample.Value(), std::move(values)});
  }
  std::vector<Made> copies;
  std::vector<Sample> made;
  made.reserve(kSampleCount);
  for (auto _ : state) {
    state.PauseTiming();
    // The timed loop moves from the copies, so each iteration needs them refilled from the
    // untouched inputs.
    copies = inputs;
    // Destroys the previous iteration's samples untimed and keeps the capacity, so push_back never
    // reallocates while timed.
    made.clear();
    state.ResumeTiming();
    for (Made& input : copies) {
      made.push_back(Sample::New(std::move(input.desc), input.value, std::move(input.values)));
    }
    benchmark::DoNotOptimize(made.data());
  }
  PerSample(state);
}

void BM_GzipTextPage(benchmark::State& state) {
  const std::string& page = TextPage();
  for (auto _ : state) benchmark::DoNotOptimize(GzipCompress(page));
  PerSample(state);
  // Compressed once more outside the loop to learn the size, as the timed results are discarded.
  state.counters["compressed_bytes"] = static_cast<double>(GzipCompress(page)->size());
}

void BM_ZstdTextPage(benchmark::State& state) {
  const std::string& page = TextPage();
  for (auto _ : state) benchmark::DoNotOptimize(ZstdCompress(page));
  PerSample(state);
  state.counters["compressed_bytes"] = static_cast<double>(ZstdCompress(page)->size());
}

// The unit applies to the time columns only; per_sample keeps its own scale.
BENCHMARK(BM_CheckSortEncodeText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckSortEncodeProtobuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeSamples)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GzipTextPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZstdTextPage)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillmon::metrics
