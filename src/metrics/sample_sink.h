#pragma once

#include "metrics/sample.h"

namespace quillmon::metrics {

// Where a collector emits its samples during one scrape. The gathering side
// takes each sample as it is emitted, on the scrape's own thread, so a scrape
// never holds a backlog of unchecked samples. Emitting never fails. Emit
// only from the thread that called Collect: a sink is not shared between
// threads.
class SampleSink {
 public:
  virtual ~SampleSink() = default;
  virtual void Emit(Sample sample) = 0;

  // A collector reports here that a read or parse failure made it leave out
  // output ("this host has no such hardware" is no failure and is not
  // reported). Gathering itself has no use for it.
  virtual void DroppedOutput(const Error& error) { (void)error; }
};

}  // namespace quillmon::metrics
