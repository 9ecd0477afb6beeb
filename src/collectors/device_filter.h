#pragma once

#include <re2/re2.h>

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace quillmon::collectors {

// Chooses devices by name: a name is kept when it matches the include pattern
// (if there is one) and does not match the exclude pattern (if there is one).
// Both are RE2 patterns matched against the whole name. An empty pattern
// means no such pattern. Immutable once made, so scrapes may share it.
class DeviceFilter {
 public:
  // A filter that keeps every name.
  DeviceFilter() = default;

  // Fails with RE2's description when a pattern does not compile.
  static Result<DeviceFilter> New(std::string_view include, std::string_view exclude);

  bool Keeps(std::string_view name) const;
  bool KeepsAll() const { return !include_ && !exclude_; }

 private:
  std::shared_ptr<const RE2> include_;
  std::shared_ptr<const RE2> exclude_;
};

// Whether `pattern` compiles as an RE2 pattern; RE2's description if not.
Result<void> CheckPattern(std::string_view pattern);

}  // namespace quillmon::collectors
