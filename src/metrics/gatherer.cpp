#include "metrics/gatherer.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>

#include "metrics/sample_checks.h"
#include "util/go_quote.h"

namespace quillmon::metrics {
namespace {

// How many samples the last gathering kept: the next one makes room for as
// many at once instead of growing its list step by step.
std::atomic<std::size_t> expectedSamples{0};

// Label pairs per block: 32 KiB, well below the allocator's threshold for
// mapping pages of their own.
constexpr std::size_t kPairsPerBlock = 512;

// Fewer label pairs first, then label values pair by pair (the pairs are
// sorted by name), byte-wise. Zero for samples whose values all match.
int CompareSamples(std::span<const LabelPair> left, std::span<const LabelPair> right) {
  if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (const int order = left[i].value.compare(right[i].value); order != 0) return order;
  }
  return 0;
}

bool SameLabelNames(std::span<const LabelPair> a, std::span<const LabelPair> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const LabelPair& x, const LabelPair& y) { return x.name == y.name; });
}

std::string_view ShouldBe(MetricKind kind) {
  switch (kind) {
    case MetricKind::Counter:
      return "should be a Counter";
    case MetricKind::Gauge:
      return "should be a Gauge";
    case MetricKind::Untyped:
      return "should be Untyped";
  }
  return "should be Untyped";
}

}  // namespace

void Gatherer::Emit(Sample sample) {
  if (emitted_ == 0) samples_.reserve(expectedSamples.load(std::memory_order_relaxed));
  ++emitted_;
  if (!sample.Ok()) {
    record(*sample.Err());
    return;
  }
  const std::optional<std::uint32_t> family = familyFor(sample);
  if (!family) return;
  // A sample without error was made from a checked descriptor (label names
  // valid and distinct, constant values UTF-8) with checked values, so its
  // label pairs need no second look here.
  members_[*family].push_back(static_cast<std::uint32_t>(samples_.size()));
  sequence_.push_back(emitted_);
  const double value = sample.Value();
  samples_.push_back({keepLabels(std::move(sample).TakeLabels()), value});
}

std::span<const LabelPair> Gatherer::keepLabels(std::vector<LabelPair>&& labels) {
  if (labels.empty()) return {};
  if (blockSize_ - blockUsed_ < labels.size()) {
    blockSize_ = std::max(kPairsPerBlock, labels.size());
    blockUsed_ = 0;
    labelBlocks_.push_back(std::make_unique<LabelPair[]>(blockSize_));
  }
  LabelPair* const kept = labelBlocks_.back().get() + blockUsed_;
  std::move(labels.begin(), labels.end(), kept);
  blockUsed_ += labels.size();
  return {kept, labels.size()};
}

std::optional<std::uint32_t> Gatherer::familyFor(const Sample& sample) {
  const DescriptorPtr& desc = sample.Desc();
  std::uint32_t index = lastFamily_;
  if (desc.get() != lastDesc_) {
    if (const auto known = familyOfDesc_.find(desc.get()); known != familyOfDesc_.end()) {
      index = known->second;
    } else {
      const auto [it, made] =
          byName_.try_emplace(desc->Name(), static_cast<std::uint32_t>(families_.size()));
      index = it->second;
      if (made) {
        // The map's key views the name inside `desc`, which the family keeps.
        families_.push_back(MetricFamily{desc, {}, desc->PlainLabelNames()});
        members_.emplace_back();
      } else if (families_[index].Help() != desc->Help()) {
        // Not remembered: each of its samples is reported.
        record(
            Error(fmt::format("collected metric {} {} has help {} but should have {}", desc->Name(),
                              DescribeSample(sample.Labels(), desc->Kind(), sample.Value()),
                              GoQuote(desc->Help()), GoQuote(families_[index].Help()))));
        return std::nullopt;
      } else if (const MetricKind kind = families_[index].Kind(); kind != desc->Kind()) {
        // Not remembered either, like a help mismatch.
        record(Error(fmt::format("collected metric {} {} {}", desc->Name(),
                                 DescribeSample(sample.Labels(), desc->Kind(), sample.Value()),
                                 ShouldBe(kind))));
        return std::nullopt;
      }
      // A family that takes samples of several descriptors is plain only
      // when all of them are.
      families_[index].plainLabelNames &= desc->PlainLabelNames();
      familyOfDesc_.emplace(desc.get(), index);
      seenDescs_.push_back(desc);
    }
    lastDesc_ = desc.get();
    lastFamily_ = index;
  }
  return index;
}

void Gatherer::orderFamily(const MetricFamily& family, std::vector<std::uint32_t>& members,
                           std::vector<RecordedError>& duplicates) {
  const auto compare = [this](std::uint32_t a, std::uint32_t b) {
    return CompareSamples(samples_[a].labels, samples_[b].labels);
  };
  // Collectors emit long ascending stretches (a directory listing, CPUs
  // counted up), so merging those runs beats sorting from scratch. Members
  // start in emission order and merging is stable, so copies of a series
  // keep the order they came in.
  std::vector<std::size_t> runEnds;
  bool equalNeighbours = false;
  for (std::size_t i = 1; i < members.size(); ++i) {
    const int order = compare(members[i - 1], members[i]);
    if (order > 0) runEnds.push_back(i);
    equalNeighbours |= order == 0;
  }
  // Already in order with no two samples alike: nothing to merge or drop.
  if (runEnds.empty() && !equalNeighbours) return;
  if (!runEnds.empty()) {
    runEnds.push_back(members.size());
    std::vector<std::uint32_t> merged(members.size());
    const auto less = [&](std::uint32_t a, std::uint32_t b) { return compare(a, b) < 0; };
    while (runEnds.size() > 1) {
      std::size_t start = 0;
      std::size_t kept = 0;
      for (std::size_t r = 0; r < runEnds.size(); r += 2) {
        const std::size_t middle = runEnds[r];
        const std::size_t end = r + 1 < runEnds.size() ? runEnds[r + 1] : middle;
        std::merge(members.begin() + start, members.begin() + middle, members.begin() + middle,
                   members.begin() + end, merged.begin() + start, less);
        runEnds[kept++] = end;
        start = end;
      }
      runEnds.resize(kept);
      members.swap(merged);
    }
  }
  // Samples with equal label values stand in one run; within it, one with
  // the same label names as an earlier one is a later copy of that series.
  std::size_t kept = 0;
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    const SeriesValue& sample = samples_[members[i]];
    const std::span<const LabelPair> labels = sample.labels;
    if (i == 0 || compare(members[i - 1], members[i]) != 0) runStart = kept;
    const bool copy = std::any_of(
        members.begin() + runStart, members.begin() + kept,
        [&](std::uint32_t earlier) { return SameLabelNames(samples_[earlier].labels, labels); });
    if (!copy) {
      members[kept++] = members[i];
      continue;
    }
    duplicates.push_back(
        {sequence_[members[i]],
         SampleCheckError(family.Name(), labels, family.Kind(), sample.value,
                          "was collected before with the same name and label values")});
  }
  members.resize(kept);
}

Gathering Gatherer::Finish() && {
  expectedSamples.store(samples_.size(), std::memory_order_relaxed);
  Gathering gathering;
  std::vector<RecordedError> duplicates;
  for (std::size_t f = 0; f < families_.size(); ++f) {
    std::vector<std::uint32_t>& members = members_[f];
    if (members.empty()) continue;
    orderFamily(families_[f], members, duplicates);
    MetricFamily& family = gathering.families.emplace_back(std::move(families_[f]));
    family.samples.reserve(members.size());
    for (std::uint32_t member : members) family.samples.push_back(samples_[member]);
  }
  gathering.labelBlocks = std::move(labelBlocks_);
  std::sort(gathering.families.begin(), gathering.families.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.Name() < b.Name(); });

  // All errors in the order of the emissions that failed.
  const auto bySequence = [](const RecordedError& a, const RecordedError& b) {
    return a.sequence < b.sequence;
  };
  std::sort(duplicates.begin(), duplicates.end(), bySequence);
  std::vector<RecordedError> all;
  all.reserve(errors_.size() + duplicates.size());
  std::merge(std::make_move_iterator(errors_.begin()), std::make_move_iterator(errors_.end()),
             std::make_move_iterator(duplicates.begin()), std::make_move_iterator(duplicates.end()),
             std::back_inserter(all), bySequence);
  gathering.errors.reserve(all.size());
  for (RecordedError& recorded : all) gathering.errors.push_back(std::move(recorded.error));
  return gathering;
}

Gathering Gather(const Registry& registry) {
  Gatherer gatherer;
  registry.Collect(gatherer);
  return std::move(gatherer).Finish();
}

}  // namespace quillmon::metrics
