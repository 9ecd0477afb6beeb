#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/registry.h"
#include "metrics/sample_sink.h"
#include "util/error.h"

namespace quillmon::metrics {

// The samples of one name within a scrape. Name and help are those of the
// descriptor of the family's first sample, and so is the kind.
struct MetricFamily {
  DescriptorPtr desc;
  MetricKind kind = MetricKind::Untyped;
  std::vector<Sample> samples;

  const std::string& Name() const { return desc->Name(); }
  const std::string& Help() const { return desc->Help(); }
};

// What one scrape gathered: the families in exposition order, and every
// check that failed, in the order the samples came.
struct Gathering {
  std::vector<MetricFamily> families;
  std::vector<Error> errors;
};

// The sink of one scrape. Each emitted sample is checked at once, on the
// emitting thread; a sample that fails a check is dropped and its error
// recorded, and gathering goes on. Not for concurrent use: one per scrape.
class Gatherer final : public SampleSink {
 public:
  void Emit(Sample sample) override;

  // Drops families without samples, sorts each family's samples (fewer
  // labels first, then by label values in label-name order) and the
  // families by name, byte-wise.
  Gathering Finish() &&;

 private:
  // Where a sample of `sample`'s name belongs; records a help or kind
  // mismatch and returns nullptr for it.
  MetricFamily* familyFor(const Sample& sample, std::size_t& index);
  // True when no earlier sample of family `family` has the same label pairs;
  // then remembers this one as the family's next sample.
  bool rememberSeries(std::uint32_t family, const Sample& sample);
  void growSeries();

  struct SeriesSlot {
    std::uint64_t hash = 0;
    std::uint32_t family = kEmptySlot;
    std::uint32_t sample = 0;
  };
  static constexpr std::uint32_t kEmptySlot = UINT32_MAX;

  std::vector<MetricFamily> families_;
  std::unordered_map<std::string_view, std::size_t> byName_;  // views into family descriptors
  DescriptorPtr lastDesc_;          // the descriptor last seen and its family: most
  std::size_t lastFamily_ = 0;      // collectors emit runs of one descriptor
  std::vector<SeriesSlot> series_;  // open addressing, size a power of two
  std::size_t seriesCount_ = 0;
  std::vector<Error> errors_;
};

// Runs every collector of `registry` into a fresh Gatherer on this thread.
Gathering Gather(const Registry& registry);

}  // namespace quillmon::metrics
