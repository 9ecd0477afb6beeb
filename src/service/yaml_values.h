#pragma once

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace quillmon::service {

// The problems of one decoding of a YAML document into a record. A value of
// the wrong kind leaves its field as it was; decoding goes on with the rest.
class DecodeErrors {
 public:
  // Notes that `node` could not be stored into a field of kind `into`.
  void Add(const YAML::Node& node, std::string_view into);
  // Notes any other problem of `node`, as "line N: <text>".
  void AddMessage(const YAML::Node& node, std::string_view text);
  // None, or one error that lists every problem with its line.
  Result<void> ToResult() const;

 private:
  std::vector<std::string> lines_;
};

// The first document of `yaml`, or nothing when the text holds none. The
// YAML reader's exceptions end here, as "yaml: line N: <problem>".
Result<std::optional<YAML::Node>> FirstYamlDocument(std::string_view yaml);

// Store a YAML value into a field of the record being decoded. An empty value
// (null) stores the field's empty value: "", 0, false, a zero duration.
// Untagged scalars are typed by YAML 1.1 rules: "yes"/"on" are booleans,
// "0x10" and "1_000" integers, "1e3" a float; quoted scalars are text.
void DecodeValue(const YAML::Node& node, std::string& field, DecodeErrors& errors);
// Floats are cut toward zero.
void DecodeValue(const YAML::Node& node, std::int64_t& field, DecodeErrors& errors);
void DecodeValue(const YAML::Node& node, bool& field, DecodeErrors& errors);
// A duration text without days or weeks ("168h"), or a number of nanoseconds.
void DecodeValue(const YAML::Node& node, std::chrono::nanoseconds& field, DecodeErrors& errors);

}  // namespace quillmon::service
