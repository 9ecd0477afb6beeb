/*
 * Compiles optional include and exclude patterns once and tests device names against them, with
 * the exclude pattern having the last word.
 */
#include "collectors/device_filter.h"

namespace quillmon::collectors {
namespace {

Result<std::shared_ptr<const RE2>> Compile(std::string_view pattern) {
  // Null is a success here and means no pattern. Compiled instead, an empty include pattern would
  // match only the empty name and drop every device.
  if (pattern.empty()) return nullptr;
  RE2::Options options;
  options.set_log_errors(false);
  auto compiled = std::make_shared<const RE2>(pattern, options);
  if (!compiled->ok()) {
    return Fail(Error("error parsing regexp: " + compiled->error()));
  }
  return compiled;
}

}  // namespace

Result<DeviceFilter> DeviceFilter::New(std::string_view include, std::string_view exclude) {
  DeviceFilter filter;
  auto included = Compile(include);
  if (!included) return Fail(included.error());
  auto excluded = Compile(exclude);
  if (!excluded) return Fail(excluded.error());
  filter.include_ = std::move(*included);
  filter.exclude_ = std::move(*excluded);
  return filter;
}

bool DeviceFilter::Keeps(std::string_view name) const {
  // With include sd.* and exclude sda, sdb is kept, while sda and nvme0 are dropped.
  if (include_ && !RE2::FullMatch(name, *include_)) return false;
  return !(exclude_ && RE2::FullMatch(name, *exclude_));
}

Result<void> CheckPattern(std::string_view pattern) {
  auto compiled = Compile(pattern);
  if (!compiled) return Fail(compiled.error());
  return Ok();
}

}  // namespace quillmon::collectors
