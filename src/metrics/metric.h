#pragma once

#include "metrics/sample_sink.h"

namespace quillmon::metrics {

// The collector interface. Collect reads the hardware at that moment and
// emits the samples of one scrape. Overlapping scrapes call it concurrently.
class Metric {
 public:
  virtual ~Metric() = default;
  virtual void Collect(SampleSink& sink) = 0;
};

}  // namespace quillmon::metrics
