#include "collectors/hwmon_sensor_types.h"

#include <fmt/args.h>
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>

#include "collectors/hwmon_names.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricKind;

// The sensor types whose files are read; other files of a chip directory
// ("name", "uevent", "power") are not.
constexpr std::array<std::string_view, 14> kSensorTypes = {
    "vrm",  "beep_enable", "update_interval", "in",     "cpu",      "fan",       "pwm",
    "temp", "curr",        "power",           "energy", "humidity", "intrusion", "freq",
};

// Whether an element's rule yields a sample.
enum class Yield {
  Sample,
  None,
  SampleNamedByLabel,  // only when the sensor has a label, which names it
};

// One row of the element table. Rows are tried in order and the first whose
// type and element match decides. The help text is a template: "{type}" and
// "{element}" stand for the sensor type and element as they are spelt in the
// file name; a bare value's empty element reads as `bareElement` there.
// The metric name is "node_hwmon_<type>[_<cleaned element>]<suffix>". The
// help texts are exactly those of the established hwmon metrics, on which
// dashboards and alerts match.
struct ElementRow {
  std::string_view type;      // "*": every type
  std::string_view elements;  // space-separated names; "*": every element
  Yield yield;
  std::string_view suffix;
  Scale scale;
  MetricKind kind;
  std::string_view help;
  std::string_view bareElement = "";
};

constexpr MetricKind kGauge = MetricKind::Gauge;

constexpr ElementRow kElementRows[] = {
    {"*", "label", Yield::None, "", Scale::AsRead, kGauge, ""},
    {"*", "fault alarm", Yield::Sample, "", Scale::AsRead, kGauge,
     "Hardware sensor {element} status ({type})"},
    {"*", "beep", Yield::Sample, "_enabled", Scale::AsRead, kGauge,
     "Hardware monitor sensor has beeping enabled"},
    {"in", "*", Yield::Sample, "_volts", Scale::Milli, kGauge,
     "Hardware monitor for voltage ({element})"},
    {"cpu", "*", Yield::Sample, "_volts", Scale::Milli, kGauge,
     "Hardware monitor for voltage ({element})"},
    // temp_type is the kind of sensor, not a temperature: the generic row.
    {"temp", "type", Yield::Sample, "", Scale::AsRead, kGauge,
     "Hardware monitor {type} element {element}"},
    {"temp", "*", Yield::Sample, "_celsius", Scale::Milli, kGauge,
     "Hardware monitor for temperature ({element})", "input"},
    {"curr", "*", Yield::Sample, "_amps", Scale::Milli, kGauge,
     "Hardware monitor for current ({element})"},
    {"energy", "*", Yield::Sample, "_joule_total", Scale::Micro, MetricKind::Counter,
     "Hardware monitor for joules used so far ({element})"},
    {"power", "accuracy", Yield::Sample, "", Scale::Percent, kGauge,
     "Hardware monitor power meter accuracy, as a ratio"},
    {"power", "average_interval average_interval_min average_interval_max", Yield::Sample,
     "_seconds", Scale::Milli, kGauge, "Hardware monitor power usage update interval ({element})"},
    {"power", "*", Yield::Sample, "_watt", Scale::Micro, kGauge,
     "Hardware monitor for power usage in watts ({element})"},
    {"humidity", "*", Yield::Sample, "", Scale::PerCentMille, kGauge,
     "Hardware monitor for humidity, as a ratio (multiply with 100.0 to get the humidity as a "
     "percentage) ({element})"},
    {"fan", "input min max target", Yield::Sample, "_rpm", Scale::AsRead, kGauge,
     "Hardware monitor for fan revolutions per minute ({element})"},
    {"freq", "input", Yield::SampleNamedByLabel, "_freq_mhz", Scale::Micro, kGauge,
     "Hardware monitor for GPU frequency in MHz"},
    {"*", "*", Yield::Sample, "", Scale::AsRead, kGauge,
     "Hardware monitor {type} element {element}"},
};

// Whether `name` is one of the space-separated `names`, or `names` is "*".
bool Lists(std::string_view names, std::string_view name) {
  if (names == "*") return true;
  while (!names.empty()) {
    const auto space = names.find(' ');
    if (names.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    names.remove_prefix(space + 1);
  }
  return false;
}

// Whether an element holds a value that no unit scales: an alarm, fault or
// beep flag ("crit_alarm", "fault", "beep"), a sensor's enable switch, a
// power meter's "is_battery", and the PWM duty (0-255) of a temperature's
// fan-curve point ("auto_point1_pwm"). Their metric names stay those of
// their sensor's unit rows, on which rules and dashboards match.
bool HoldsUnscaledValue(std::string_view type, std::string_view element) {
  if (element == "alarm" || element == "fault" || element == "beep" || element == "enable") {
    return true;
  }
  if (element.ends_with("_alarm") || element.ends_with("_fault") || element.ends_with("_beep")) {
    return true;
  }
  if (type == "power" && element == "is_battery") return true;
  return type == "temp" && element.starts_with("auto_point") && element.ends_with("_pwm");
}

const ElementRow& RowFor(std::string_view type, std::string_view element) {
  for (const ElementRow& row : kElementRows) {
    if ((row.type == "*" || row.type == type) && Lists(row.elements, element)) return row;
  }
  return kElementRows[std::size(kElementRows) - 1];
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((text[i] | 0x20) != lowerWord[i]) return false;
  }
  return true;
}

bool HasNegativeExponent(std::string_view number) {
  const auto e = number.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
}

std::string BaseName(std::string_view type, std::string_view element, bool hasBareValue) {
  std::string name = "node_hwmon_";
  name += type;
  if (element == "input") {
    if (hasBareValue) name += "_input";
  } else if (!element.empty()) {
    name += '_';
    name += CleanMetricName(element);
  }
  return name;
}

std::string HelpText(const ElementRow& row, std::string_view type, std::string_view element) {
  // Dynamic arguments: a row's template need not use both names.
  fmt::dynamic_format_arg_store<fmt::format_context> names;
  names.push_back(fmt::arg("type", type));
  names.push_back(fmt::arg("element", element.empty() ? row.bareElement : element));
  return fmt::vformat(row.help, names);
}

}  // namespace

bool IsHwmonSensorType(std::string_view type) {
  for (const std::string_view known : kSensorTypes) {
    if (type == known) return true;
  }
  return false;
}

bool IsUnnumberedHwmonType(std::string_view type) {
  return type == "vrm" || type == "beep_enable" || type == "update_interval";
}

std::optional<double> ParseSensorValue(std::string_view text) {
  std::string_view number = text;
  bool negative = false;
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  if (number.empty() || number[0] == '+' || number[0] == '-') return std::nullopt;
  // Only the bare word, unsigned, names not-a-number; from_chars would also
  // take "-nan" and "nan(...)".
  if (number[0] == 'n' || number[0] == 'N') {
    if (number.size() != text.size() || !EqualsIgnoringCase(number, "nan")) return std::nullopt;
    return std::nan("");
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double rounds to zero; too large is no usable value.
    if (!HasNegativeExponent(number)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<double> ParseElementValue(Scale scale, std::string_view text) {
  if (scale == Scale::Percent && text.ends_with('%')) text.remove_suffix(1);
  return ParseSensorValue(text);
}

double ApplyScale(Scale scale, double value) {
  switch (scale) {
    case Scale::Milli:
      return value * 0.001;
    case Scale::Micro:
      return value / 1000000.0;
    case Scale::PerCentMille:
      return value / 100000.0;
    case Scale::Percent:
      return value / 100.0;
    case Scale::AsRead:
      break;
  }
  return value;
}

std::optional<ElementRule> HwmonElementRule(std::string_view type, std::string_view element,
                                            bool hasBareValue, bool hasLabel) {
  const ElementRow& row = RowFor(type, element);
  if (row.yield == Yield::None) return std::nullopt;
  if (row.yield == Yield::SampleNamedByLabel && !hasLabel) return std::nullopt;
  return ElementRule{BaseName(type, element, hasBareValue) + std::string(row.suffix),
                     HelpText(row, type, element), row.kind,
                     HoldsUnscaledValue(type, element) ? Scale::AsRead : row.scale,
                     row.yield == Yield::SampleNamedByLabel};
}

}  // namespace quillmon::collectors
