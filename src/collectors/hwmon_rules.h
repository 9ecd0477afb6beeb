#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metrics/sample.h"

// How one reading of an hwmon sensor becomes a sample: its metric name, help
// text, kind and value in base units.
namespace quillmon::collectors {

struct ElementSample {
  std::string name;
  std::string help;
  metrics::MetricKind kind = metrics::MetricKind::Gauge;
  double value = 0;
  // A clock frequency is labelled with its cleaned label text ("sclk")
  // instead of the sensor name.
  bool sensorFromLabel = false;
};

// One element of a sensor: its type ("temp"), element ("crit", "" for the
// bare value) and the text read from its file. `hasBareValue` and `hasLabel`
// tell whether the same sensor also has a bare value and a "label" element.
// nullopt when the element yields no sample: the label itself, a text that is
// not a number, a frequency without a label.
std::optional<ElementSample> hwmonElementSample(std::string_view type, std::string_view element,
                                                std::string_view text, bool hasBareValue,
                                                bool hasLabel);

// The whole text as a 64-bit float: decimal with optional sign, fraction and
// exponent, or the words for infinity and not-a-number. Anything else,
// surrounding white space included, is nullopt.
std::optional<double> ParseSensorValue(std::string_view text);

}  // namespace quillmon::collectors
