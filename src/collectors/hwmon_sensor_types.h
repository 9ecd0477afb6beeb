#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metrics/sample.h"

// What the service knows of hwmon sensor types: which types it reads, and
// how one element of a sensor becomes a sample (metric name, help text, kind,
// unit scale).
namespace quillmon::collectors {

// Whether files of sensor type `type` ("temp", "fan", "beep_enable") are read.
bool IsHwmonSensorType(std::string_view type);

// Whether `type` is a chip-wide setting without a number ("vrm",
// "beep_enable", "update_interval"). Every other type always carries its
// number in the hwmon interface (temp1, in0), so a file named like a bare
// type ("temp" in a thermal zone's or a battery's device directory) is not
// one of its sensors.
bool IsUnnumberedHwmonType(std::string_view type);

// How a reading is brought to base units. Milli-units are multiplied by the
// double 0.001 and micro-units divided by the double 1000000; the two are not
// interchangeable in the last bit (3300 mV is 3.3000000000000003 V). The
// kernel gives humidity in milli-percent (45500 is 45.5 %RH, the ratio
// 0.455) and a power meter's accuracy in percent, often written with its
// sign ("95.0%").
enum class Scale { AsRead, Milli, Micro, PerCentMille, Percent };

double ApplyScale(Scale scale, double value);

// The metric one element of a sensor feeds: its name, help text, kind and
// scale. Rules depend only on the file names, so one scrape can work each
// out once and reuse it for every chip.
struct ElementRule {
  std::string name;
  std::string help;
  metrics::MetricKind kind = metrics::MetricKind::Gauge;
  Scale scale = Scale::AsRead;
  // A clock frequency is labelled with its cleaned label text ("sclk")
  // instead of the sensor name.
  bool sensorFromLabel = false;

  bool operator==(const ElementRule&) const = default;
};

// The rule for an element of a sensor of type `type` ("temp"), `element`
// ("crit", "" for the bare value). `hasBareValue` and `hasLabel` tell whether
// the same sensor also has a bare value and a "label" element. nullopt when
// the element never yields a sample: the label itself, a frequency without a
// label.
std::optional<ElementRule> HwmonElementRule(std::string_view type, std::string_view element,
                                            bool hasBareValue, bool hasLabel);

// The whole text as a 64-bit float: decimal with optional sign, fraction and
// exponent, or the words for infinity and not-a-number. Anything else,
// surrounding white space included, is nullopt.
std::optional<double> ParseSensorValue(std::string_view text);

// The value of an element's text for a family of scale `scale`: as
// ParseSensorValue, except that a percentage may end in one "%".
std::optional<double> ParseElementValue(Scale scale, std::string_view text);

}  // namespace quillmon::collectors
