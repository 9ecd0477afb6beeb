#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "metrics/registry.h"
#include "metrics/sample_sink.h"
#include "util/error.h"

namespace quillmon::metrics {

// One checked sample as its family keeps it: the family holds the name,
// help and kind.
struct SeriesValue {
  std::span<const LabelPair> labels;  // sorted by name; held by the Gathering
  double value = 0;
};

// The samples of one name within a scrape. Kind, name and help are those of
// the descriptor of the family's first sample.
struct MetricFamily {
  DescriptorPtr desc;
  std::vector<SeriesValue> samples;  // in exposition order
  // Set by gathering when the descriptors of every sample have only label
  // names in the classic alphabet; the writers then skip checking each name.
  bool plainLabelNames = false;

  MetricKind Kind() const { return desc->Kind(); }
  const std::string& Name() const { return desc->Name(); }
  const std::string& Help() const { return desc->Help(); }
};

// What one scrape gathered: the families in exposition order, and every
// check that failed, in the order the samples came. Moved, never copied: its
// samples view the label pairs it holds.
struct Gathering {
  Gathering() = default;
  Gathering(Gathering&&) = default;
  Gathering& operator=(Gathering&&) = default;

  std::vector<MetricFamily> families;
  std::vector<Error> errors;
  // The label pairs of every sample, one after another in a few blocks: no
  // list per sample, and no block large enough for the allocator to map
  // fresh pages for it at every scrape.
  std::vector<std::unique_ptr<LabelPair[]>> labelBlocks;
};

// The sink of one scrape. Each emitted sample is checked at once, on the
// emitting thread; a sample that fails a check is dropped and its error
// recorded, and gathering goes on. A series emitted twice is found when the
// families are sorted (its copies then stand side by side) and reported at
// the place of the later copy, so the errors keep the order of emission.
// Not for concurrent use: one per scrape.
class Gatherer final : public SampleSink {
 public:
  void Emit(Sample sample) override;

  // Drops later copies of a series and families without samples, sorts each
  // family's samples (fewer labels first, then by label values in
  // label-name order) and the families by name, byte-wise.
  Gathering Finish() &&;

 private:
  struct RecordedError {
    std::uint32_t sequence;  // which emission failed
    Error error;
  };

  // The index of the family a sample of `sample`'s name belongs to; records
  // a help or kind mismatch and returns nullopt for it.
  std::optional<std::uint32_t> familyFor(const Sample& sample);
  void record(Error error) { errors_.push_back({emitted_, std::move(error)}); }
  // Sorts one family's members and takes out the later copies of a series,
  // recording their errors in `duplicates`.
  void orderFamily(const MetricFamily& family, std::vector<std::uint32_t>& members,
                   std::vector<RecordedError>& duplicates);

  // Moves `labels` to the end of the last block, or to a new one.
  std::span<const LabelPair> keepLabels(std::vector<LabelPair>&& labels);

  std::uint32_t emitted_ = 0;
  std::vector<SeriesValue> samples_;  // that passed, in emission order
  std::vector<std::unique_ptr<LabelPair[]>> labelBlocks_;
  std::size_t blockUsed_ = 0;  // pairs of the last block in use
  std::size_t blockSize_ = 0;
  std::vector<std::uint32_t> sequence_;  // per entry of samples_, its emission
  std::vector<MetricFamily> families_;
  std::vector<std::vector<std::uint32_t>> members_;             // per family, indices into samples_
  std::unordered_map<std::string_view, std::uint32_t> byName_;  // views into family descriptors
  // The family of each descriptor already seen with the family's help and
  // kind, so its later samples skip the name lookup and the checks. The
  // descriptors are held until the scrape ends: none can be freed and its
  // address taken by another.
  std::unordered_map<const MetricDescriptor*, std::uint32_t> familyOfDesc_;
  std::vector<DescriptorPtr> seenDescs_;
  const MetricDescriptor* lastDesc_ = nullptr;  // the descriptor last seen and its family:
  std::uint32_t lastFamily_ = 0;                // collectors emit runs of one descriptor
  std::vector<RecordedError> errors_;
};

// Runs every collector of `registry` into a fresh Gatherer on this thread.
Gathering Gather(const Registry& registry);

}  // namespace quillmon::metrics
