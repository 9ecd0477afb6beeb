#pragma once

#include <benchmark/benchmark.h>

#include "metrics/sample_sink.h"

namespace quillmon::bench {

// A sink that keeps nothing, so that a benchmark measures the collector.
class DiscardingSink : public metrics::SampleSink {
 public:
  void Emit(metrics::Sample sample) override { benchmark::DoNotOptimize(sample); }
};

}  // namespace quillmon::bench
