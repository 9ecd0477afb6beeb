/*
 * Chooses the metric an hwmon element feeds and turns sensor text into a number in base units.
 * hwmonElementRule tests its conditions from top to bottom and returns at the first match, so an
 * exception has to stand above the broader branch of its type. The resulting rule names a Scale,
 * which ApplyScale applies to a number such as ParseSensorValue returns. The functions share no
 * state.
 */
#include "collectors/hwmon_rules.h"

#include <charconv>
#include <cmath>

#include "collectors/hwmon_names.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricKind;

bool EqualsIgnoringCase(std::string_view text, std::string_view lowerWord) {
  if (text.size() != lowerWord.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Setting bit 0x20 turns 'N' (0x4E) into 'n' (0x6E) and leaves 'n' alone, so lowerWord must
    // consist of lower-case letters.
    if ((text[i] | 0x20) != lowerWord[i]) return false;
  }
  return true;
}

// from_chars reports result_out_of_range for 1e-400 and 1e400 alike; the minus after the 'e' tells
// the first from the second.
bool HasNegativeExponent(std::string_view number) {
  const auto e = number.find_first_of("eE");
  return e != std::string_view::npos && e + 1 < number.size() && number[e + 1] == '-';
}

// With type "temp", the element "input" gives node_hwmon_temp when the sensor has no bare value.
// If it has one, that value already takes this name and the input becomes node_hwmon_temp_input.
std::string BaseName(std::string_view type, std::string_view element, bool hasBareValue) {
  std::string name = "node_hwmon_";
  name += type;
  if (element == "input") {
    if (hasBareValue) name += "_input";
  } else if (!element.empty()) {
    name += '_';
    name += cleanMetricName(element);
  }
  return name;
}

std::string Enclosed(std::string_view lead, std::string_view element) {
  std::string help(lead);
  help += " (";
  help += element;
  help += ')';
  return help;
}

}  // namespace

std::optional<double> ParseSensorValue(std::string_view text) {
  std::string_view number = text;
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+'.
  if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
    negative = number[0] == '-';
    number.remove_prefix(1);
  }
  // Catches a lone sign, and also "+-5", whose minus from_chars would otherwise accept.
  if (number.empty() || number[0] == '+' || number[0] == '-') return std::nullopt;
  // Only the bare word, unsigned, names not-a-number; from_chars would also
  // take "-nan" and "nan(...)".
  if (number[0] == 'n' || number[0] == 'N') {
    if (number.size() != text.size() || !EqualsIgnoringCase(number, "nan")) return std::nullopt;
    return std::nan("");
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // The number must be used up to its end, so "12abc" is refused. This can be tested before ec
  // because from_chars also sets the end pointer past a well-formed number that is out of range.
  if (end != number.data() + number.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double rounds to zero; too large is no usable value.
    if (!HasNegativeExponent(number)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  // Negating last keeps the sign of results without digits of their own: "-1e-400" gives -0.0 and
  // "-inf" gives minus infinity.
  return negative ? -value : value;
}

double ApplyScale(Scale scale, double value) {
  switch (scale) {
    case Scale::Milli:
      return value * 0.001;
    case Scale::Micro:
      return value / 1000000.0;
    case Scale::AsRead:
      break;
  }
  return value;
}

std::optional<ElementRule> hwmonElementRule(std::string_view type, std::string_view element,
                                            bool hasBareValue, bool hasLabel) {
  // Has to precede the type branches, since those for "in", "temp" or "curr" would take a label
  // for a reading.
  if (element == "label") return std::nullopt;
  const std::string base = BaseName(type, element, hasBareValue);
  const auto gauge = [&](std::string_view suffix, Scale scale, std::string help) {
    return ElementRule{base + std::string(suffix), std::move(help), MetricKind::Gauge, scale};
  };

  // Status flags are settled before the type is looked at; otherwise the alarm of an "in" sensor
  // would be scaled by 0.001 and named as volts.
  if (element == "fault" || element == "alarm") {
    std::string help = "Hardware sensor ";
    help += element;
    return gauge("", Scale::AsRead, Enclosed(help + " status", type));
  }
  if (element == "beep") {
    return gauge("_enabled", Scale::AsRead, "Hardware monitor sensor has beeping enabled");
  }
  if (type == "in" || type == "cpu") {
    return gauge("_volts", Scale::Milli, Enclosed("Hardware monitor for voltage", element));
  }
  // The element "type" passes every later branch too and ends in the generic rule, unscaled and
  // without "_celsius".
  if (type == "temp" && element != "type") {
    return gauge("_celsius", Scale::Milli,
                 Enclosed("Hardware monitor for temperature", element.empty() ? "input" : element));
  }
  if (type == "curr") {
    return gauge("_amps", Scale::Milli, Enclosed("Hardware monitor for current", element));
  }
  if (type == "energy") {
    // Built without the gauge helper because the joules are a running total and need the Counter
    // kind.
    return ElementRule{base + "_joule_total",
                       Enclosed("Hardware monitor for joules used so far", element),
                       MetricKind::Counter, Scale::Micro};
  }
  if (type == "power") {
    // Accuracy and the averaging intervals are not watts, so they must be picked out before the
    // general power rule below.
    if (element == "accuracy") {
      return gauge("", Scale::Micro, "Hardware monitor power meter accuracy, as a ratio");
    }
    if (element == "average_interval" || element == "average_interval_min" ||
        element == "average_interval_max") {
      return gauge("_seconds", Scale::Milli,
                   Enclosed("Hardware monitor power usage update interval", element));
    }
    return gauge("_watt", Scale::Micro,
                 Enclosed("Hardware monitor for power usage in watts", element));
  }
  if (type == "humidity") {
    return gauge("", Scale::Micro,
                 Enclosed("Hardware monitor for humidity, as a ratio (multiply with 100.0 to get "
                          "the humidity as a percentage)",
                          element));
  }
  if (type == "fan" &&
      (element == "input" || element == "min" || element == "max" || element == "target")) {
    return gauge("_rpm", Scale::AsRead,
                 Enclosed("Hardware monitor for fan revolutions per minute", element));
  }
  if (type == "freq" && element == "input") {
    // The sample takes its sensor label from the label text, so without a label there is nothing
    // to name it by.
    if (!hasLabel) return std::nullopt;
    ElementRule rule =
        gauge("_freq_mhz", Scale::Micro, "Hardware monitor for GPU frequency in MHz");
    rule.sensorFromLabel = true;
    return rule;
  }
  // Reached by types without a branch, such as "pwm", and by fan and freq elements not listed
  // above; the value stays as read.
  std::string help = "Hardware monitor ";
  help += type;
  help += " element ";
  help += element;
  return gauge("", Scale::AsRead, std::move(help));
}

}  // namespace quillmon::collectors
