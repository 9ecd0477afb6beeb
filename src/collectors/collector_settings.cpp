/*
 * Answers lookups of collector options and switches from the given values, with the collector
 * table supplying defaults for options.
 */
#include "collectors/collector_settings.h"

#include "collectors/collector_table.h"

namespace quillmon::collectors {

// A given value wins even when it is empty, since presence is tested and not content. A name that
// no table row has yields an empty view.
std::string_view CollectorSettings::Option(std::string_view name) const {
  if (const auto given = options.find(name); given != options.end()) return given->second;
  for (const CollectorEntry& entry : CollectorTable()) {
    for (const CollectorOption& option : entry.options) {
      if (option.name == name) return option.defaultValue;
    }
  }
  return {};
}

bool CollectorSettings::Switch(std::string_view name) const {
  const auto given = switches.find(name);
  return given != switches.end() && given->second;
}

DeviceFilter CollectorSettings::Filter(std::string_view includeOption,
                                       std::string_view excludeOption) const {
  // An empty option name means there is no include pattern, so no lookup is made.
  const std::string_view include = includeOption.empty() ? "" : Option(includeOption);
  auto filter = DeviceFilter::New(include, Option(excludeOption));
  return filter ? std::move(*filter) : DeviceFilter();
}

}  // namespace quillmon::collectors
