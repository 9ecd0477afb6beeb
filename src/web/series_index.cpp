/*
 * Answers look-ups over one gathering by family name and label values. The constructor maps names
 * to families, and Find, Value and LabelValues all reach the samples through Series, so an absent
 * family behaves like one without samples. The spans and pointers handed out point into the
 * gathering and are valid only as long as it is.
 */
#include "web/series_index.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quillmon::web {

std::pair<std::string_view, unsigned long> SplitTrailingNumber(std::string_view name) {
  std::size_t digits = name.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
  // from_chars leaves this at 0 when there are no digits or when they overflow an unsigned long.
  unsigned long number = 0;
  std::from_chars(name.data() + digits, name.data() + name.size(), number);
  return {name.substr(0, digits), number};
}

bool NaturalLess::operator()(std::string_view a, std::string_view b) const {
  const auto [textA, numberA] = SplitTrailingNumber(a);
  const auto [textB, numberB] = SplitTrailingNumber(b);
  if (textA != textB) return textA < textB;
  if (numberA != numberB) return numberA < numberB;
  // Different names can still tie here: "md1" and "md01" both split into "md" and 1, and the whole
  // text then decides.
  return a < b;
}

std::string_view LabelOf(const metrics::SeriesValue& series, std::string_view name) {
  for (const auto& label : series.labels) {
    if (label.name == name) return label.value;
  }
  // A missing label looks the same as an empty one, so a match on an empty value also accepts
  // series without that label.
  return {};
}

SeriesIndex::SeriesIndex(const metrics::Gathering& gathering) : gathering_(gathering) {
  // emplace keeps the first family if a name occurs twice.
  for (const auto& family : gathering_.families) byName_.emplace(family.Name(), &family);
}

std::span<const metrics::SeriesValue> SeriesIndex::Series(std::string_view family) const {
  const auto found = byName_.find(family);
  if (found == byName_.end()) return {};
  return found->second->samples;
}

const metrics::SeriesValue* SeriesIndex::Find(std::string_view family,
                                              std::initializer_list<LabelMatch> match) const {
  for (const auto& series : Series(family)) {
    // With an empty match list this is true at once, so Find returns the family's first series.
    const bool matches = std::ranges::all_of(
        match, [&](const LabelMatch& m) { return LabelOf(series, m.first) == m.second; });
    if (matches) return &series;
  }
  return nullptr;
}

std::optional<double> SeriesIndex::Value(std::string_view family,
                                         std::initializer_list<LabelMatch> match) const {
  const auto* series = Find(family, match);
  if (series == nullptr) return std::nullopt;
  return series->value;
}

std::vector<std::string> SeriesIndex::LabelValues(std::initializer_list<std::string_view> families,
                                                  std::string_view label) const {
  std::vector<std::string> values;
  for (const auto family : families) {
    for (const auto& series : Series(family)) {
      const auto value = LabelOf(series, label);
      if (value.empty() || std::ranges::find(values, value) != values.end()) continue;
      values.emplace_back(value);
    }
  }
  std::ranges::sort(values, NaturalLess{});
  return values;
}

}  // namespace quillmon::web
