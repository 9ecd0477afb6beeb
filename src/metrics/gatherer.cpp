#include "metrics/gatherer.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "metrics/sample_checks.h"
#include "util/go_quote.h"

namespace quillmon::metrics {
namespace {

std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) {
  return hash ^ (value + 0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2));
}

std::uint64_t SeriesHash(std::uint32_t family, const std::vector<LabelPair>& labels) {
  const std::hash<std::string_view> hashText;
  std::uint64_t hash = (family + 1) * 0x9E3779B97F4A7C15ULL;
  for (const LabelPair& label : labels) {
    hash = Mix(hash, hashText(label.name));
    hash = Mix(hash, hashText(label.value));
  }
  return hash;
}

// Fewer label pairs first, then label values pair by pair (the pairs are
// sorted by name), byte-wise.
bool SampleLess(const Sample& a, const Sample& b) {
  const auto& left = a.Labels();
  const auto& right = b.Labels();
  if (left.size() != right.size()) return left.size() < right.size();
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (const int order = left[i].value.compare(right[i].value); order != 0) return order < 0;
  }
  return false;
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
  if (!sample.Ok()) {
    errors_.push_back(*sample.Err());
    return;
  }
  std::size_t index = 0;
  MetricFamily* family = familyFor(sample, index);
  if (family == nullptr) return;
  const std::string& name = sample.Desc()->Name();
  if (auto error = CheckLabelPairs(name, sample.Labels(), sample.Kind(), sample.Value())) {
    errors_.push_back(std::move(*error));
    return;
  }
  if (!rememberSeries(static_cast<std::uint32_t>(index), sample)) {
    errors_.push_back(SampleCheckError(name, sample.Labels(), sample.Kind(), sample.Value(),
                                       "was collected before with the same name and label values"));
    return;
  }
  family->samples.push_back(std::move(sample));
}

MetricFamily* Gatherer::familyFor(const Sample& sample, std::size_t& index) {
  const DescriptorPtr& desc = sample.Desc();
  if (desc == lastDesc_) {
    index = lastFamily_;
  } else {
    const auto [it, made] = byName_.try_emplace(desc->Name(), families_.size());
    index = it->second;
    if (made) {
      // The map's key views the name inside `desc`, which the family keeps.
      families_.push_back(MetricFamily{desc, sample.Kind(), {}});
    } else if (families_[index].Help() != desc->Help()) {
      errors_.emplace_back(
          fmt::format("collected metric {} {} has help {} but should have {}", desc->Name(),
                      DescribeSample(sample.Labels(), sample.Kind(), sample.Value()),
                      GoQuote(desc->Help()), GoQuote(families_[index].Help())));
      return nullptr;
    }
    lastDesc_ = desc;
    lastFamily_ = index;
  }
  MetricFamily& family = families_[index];
  if (family.kind != sample.Kind()) {
    errors_.emplace_back(fmt::format("collected metric {} {} {}", desc->Name(),
                                     DescribeSample(sample.Labels(), sample.Kind(), sample.Value()),
                                     ShouldBe(family.kind)));
    return nullptr;
  }
  return &family;
}

bool Gatherer::rememberSeries(std::uint32_t family, const Sample& sample) {
  if ((seriesCount_ + 1) * 2 > series_.size()) growSeries();
  const std::uint64_t hash = SeriesHash(family, sample.Labels());
  const std::size_t mask = series_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    SeriesSlot& slot = series_[i];
    if (slot.family == kEmptySlot) {
      slot = {hash, family, static_cast<std::uint32_t>(families_[family].samples.size())};
      ++seriesCount_;
      return true;
    }
    if (slot.hash == hash && slot.family == family &&
        families_[family].samples[slot.sample].Labels() == sample.Labels()) {
      return false;
    }
  }
}

void Gatherer::growSeries() {
  std::vector<SeriesSlot> old(std::max<std::size_t>(64, series_.size() * 2));
  old.swap(series_);
  const std::size_t mask = series_.size() - 1;
  for (const SeriesSlot& slot : old) {
    if (slot.family == kEmptySlot) continue;
    std::size_t i = slot.hash & mask;
    while (series_[i].family != kEmptySlot) i = (i + 1) & mask;
    series_[i] = slot;
  }
}

Gathering Gatherer::Finish() && {
  std::erase_if(families_, [](const MetricFamily& family) { return family.samples.empty(); });
  for (MetricFamily& family : families_) {
    std::stable_sort(family.samples.begin(), family.samples.end(), SampleLess);
  }
  std::sort(families_.begin(), families_.end(),
            [](const MetricFamily& a, const MetricFamily& b) { return a.Name() < b.Name(); });
  return Gathering{std::move(families_), std::move(errors_)};
}

Gathering Gather(const Registry& registry) {
  Gatherer gatherer;
  registry.Collect(gatherer);
  return std::move(gatherer).Finish();
}

}  // namespace quillmon::metrics
