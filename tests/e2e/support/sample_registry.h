#pragma once

#include <cstddef>
#include <memory>

#include "metrics/registry.h"

namespace quillmon::testing {

// A registry of fixed samples of every kind: gauges, counters and untyped
// values, label values that need escaping (quote, backslash, line break) and
// a help text that does too.
std::shared_ptr<metrics::Registry> SampleRegistry();

// A registry of `count` gauge samples spread over families of 100 series
// each, for measuring a large scrape.
std::shared_ptr<metrics::Registry> LargeRegistry(std::size_t count);

}  // namespace quillmon::testing
