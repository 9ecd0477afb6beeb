// The hardware monitor chips of the overview: per chip a table per kind of
// sensor with its limits, and the alarms and faults that are set.
#include <fmt/format.h>

#include <array>
#include <map>

#include "collectors/hwmon_samples.h"
#include "http/html_escape.h"
#include "web/html_table.h"
#include "web/hwmon_unset_limits.h"
#include "web/overview_sections.h"

namespace quillmon::web {

using collectors::kHwmonChipNamesMetric;
using collectors::kHwmonSensorLabelMetric;
namespace {

constexpr std::string_view kPrefix = "node_hwmon_";

// Per sensor, its elements: the family name without "node_hwmon_" and the
// value ("temp_celsius" 42, "temp_max_celsius" 80, ...).
using Elements = std::map<std::string, double, std::less<>>;
using Sensors = std::map<std::string, Elements, NaturalLess>;

// What the metric families say of one chip, joined by their "chip" label. The name stays empty
// when no chip name series exists for it.
struct Chip {
  std::string chipName;  // the driver's name, from node_hwmon_chip_names
  Sensors sensors;
  std::map<std::string, std::string, NaturalLess> labels;  // sensor -> label text
};

// Which side of a limit is bad. Shown limits get a column but never mark the reading.
enum class Direction { Above, Below, Shown };

struct Limit {
  std::string_view heading;
  std::string_view element;
  Direction direction;
  Mark mark;  // when the value passes the limit
};

// Describes one table: which sensors belong in it, where their reading is found and which limit
// columns follow.
struct SensorKind {
  std::string_view caption;
  std::string_view type;  // the sensor name's prefix
  std::string_view unit;
  std::array<std::string_view, 2> values;  // element names of the reading, first found wins
  std::vector<Limit> limits;
};

// Built on first use and kept for the life of the program, so tables may hold views of its
// headings. The order here is the order of the tables within a chip, and the order of the limits
// is that of their columns. Where two limits give the same mark, the later one is named as the
// reason, so order matters there too.
const std::vector<SensorKind>& Kinds() {
  static const std::vector<SensorKind> kinds = {
      {"Temperatures",
       "temp",
       "°C",
       {"temp_celsius", "temp_input_celsius"},
       {{"Max", "temp_max_celsius", Direction::Above, Mark::Warning},
        {"Crit", "temp_crit_celsius", Direction::Above, Mark::Critical}}},
      {"Fans",
       "fan",
       "rpm",
       {"fan_rpm", "fan_input_rpm"},
       {{"Min", "fan_min_rpm", Direction::Below, Mark::Critical},
        {"Max", "fan_max_rpm", Direction::Shown, Mark::None},
        {"Target", "fan_target_rpm", Direction::Shown, Mark::None}}},
      {"Voltages",
       "in",
       "V",
       {"in_volts", "in_input_volts"},
       {{"Min", "in_min_volts", Direction::Below, Mark::Warning},
        {"Max", "in_max_volts", Direction::Above, Mark::Warning},
        {"Crit", "in_crit_volts", Direction::Above, Mark::Critical}}},
      {"Currents",
       "curr",
       "A",
       {"curr_amps", "curr_input_amps"},
       {{"Max", "curr_max_amps", Direction::Above, Mark::Warning},
        {"Crit", "curr_crit_amps", Direction::Above, Mark::Critical}}},
      {"Power",
       "power",
       "W",
       {"power_watt", "power_average_watt"},
       {{"Cap", "power_cap_watt", Direction::Above, Mark::Warning},
        {"Max", "power_max_watt", Direction::Above, Mark::Warning},
        {"Crit", "power_crit_watt", Direction::Above, Mark::Critical}}},
  };
  return kinds;
}

std::optional<double> Element(const Elements& elements, std::string_view name) {
  const auto found = elements.find(name);
  if (found == elements.end()) return std::nullopt;
  return found->second;
}

// Chips report an unset limit as 0 (or leave the file out), so only a
// positive limit marks a value.
Mark MarkFor(double value, double limit, const Limit& rule) {
  if (limit <= 0) return Mark::None;
  // A value equal to its limit passes an upper limit but not a lower one: 80 marks at a max of 80,
  // while a fan at 500 with a min of 500 stays plain.
  const bool passed = (rule.direction == Direction::Above && value >= limit) ||
                      (rule.direction == Direction::Below && value < limit);
  return passed ? rule.mark : Mark::None;
}

// Alarm and fault elements: "temp_alarm", "temp_crit_alarm_celsius",
// "intrusion_alarm", "fan_fault", ...; not "beep_enabled".
bool IsAlarmOrFault(std::string_view element) {
  // Compares whole words between underscores, so a word that merely contains "alarm" does not
  // count. "temp_crit_alarm_celsius" is read as "temp", "crit", then "alarm", which matches. For
  // the last word `end` is the size, and `start` moves one past it, which ends the loop before
  // substr could go out of range.
  for (std::size_t start = 0; start <= element.size();) {
    const std::size_t end = std::min(element.find('_', start), element.size());
    const std::string_view word = element.substr(start, end - start);
    if (word == "alarm" || word == "fault") return true;
    start = end + 1;
  }
  return false;
}

// Turns the flat metric families into a tree of chip, sensor and element. Each loop creates the
// entries it needs, so a chip appears even when only one of the three sources knows it.
std::map<std::string, Chip, std::less<>> CollectChips(const SeriesIndex& index) {
  std::map<std::string, Chip, std::less<>> chips;
  for (const auto& series : index.Series(kHwmonChipNamesMetric)) {
    chips[std::string(LabelOf(series, "chip"))].chipName = LabelOf(series, "chip_name");
  }
  for (const auto& series : index.Series(kHwmonSensorLabelMetric)) {
    chips[std::string(LabelOf(series, "chip"))].labels[std::string(LabelOf(series, "sensor"))] =
        LabelOf(series, "label");
  }
  for (const auto& family : index.Families()) {
    const std::string_view name = family.Name();
    // The name and label families share the prefix but hold texts in their labels, not readings,
    // so they must not become elements.
    if (!name.starts_with(kPrefix) || name == kHwmonChipNamesMetric ||
        name == kHwmonSensorLabelMetric) {
      continue;
    }
    const std::string element(name.substr(kPrefix.size()));
    for (const auto& series : family.samples) {
      auto& sensor = chips[std::string(LabelOf(series, "chip"))]
                         .sensors[std::string(LabelOf(series, "sensor"))];
      // A series "node_hwmon_temp_max_celsius" for sensor "temp1" with value 80 is stored under
      // "temp1" as "temp_max_celsius" = 80.
      sensor[element] = series.value;
    }
  }
  return chips;
}

// Where a chip's findings are: "Hardware monitors › platform_coretemp_0 › Fans".
std::string Place(std::string_view chip, std::string_view caption) {
  return fmt::format("Hardware monitors › {} › {}", chip, caption);
}

// The name of a sensor in a finding: "temp1 Package id 0".
std::string SensorName(const Chip& chip, const std::string& sensor) {
  const auto label = chip.labels.find(sensor);
  return label == chip.labels.end() || label->second.empty() ? sensor
                                                             : sensor + " " + label->second;
}

// Renders the sensors of one kind, or gives an empty string when the chip has none with a reading.
// Rows whose reading passes a limit are recorded in `findings` as they are added.
std::string KindTable(std::string_view name, const Chip& chip, const SensorKind& kind,
                      Findings& findings) {
  std::vector<std::string_view> headings = {"Sensor", "Label", "Value"};
  for (const auto& limit : kind.limits) headings.push_back(limit.heading);
  HtmlTable table(kind.caption, std::move(headings));
  // The table copies the section name, so passing a temporary is fine. The chip's other tables use
  // the same section; Findings keeps their anchors apart.
  table.ReportTo(findings, fmt::format("hwmon-{}", name), Place(name, kind.caption));
  for (const auto& [sensor, elements] : chip.sensors) {
    // The whole prefix has to match, so "in0" is a voltage but "intrusion0" is not.
    if (SplitTrailingNumber(sensor).first != kind.type) continue;
    std::optional<double> value;
    for (const auto candidate : kind.values) {
      if (!value && !candidate.empty()) value = Element(elements, candidate);
    }
    // Limits alone make no row. Alarms of such a sensor can still show in the alarm table.
    if (!value) continue;
    std::vector<Cell> limits;
    Mark mark = Mark::None;
    std::string why;  // the worst limit passed
    for (const auto& rule : kind.limits) {
      auto limit = Element(elements, rule.element);
      // Must come before the cell and the mark are made: a temperature limit of 65261.85 °C then
      // shows as a dash and is not compared.
      if (limit && IsUnsetHwmonLimit(rule.element, *limit)) limit.reset();
      // Added for absent limits too, so that the cells stay in step with the headings.
      limits.push_back(NumberCell(limit, kind.unit));
      const Mark passed = limit ? MarkFor(*value, *limit, rule) : Mark::None;
      // Holds when this limit is at least as bad as the worst so far, so a tie goes to the later
      // one. At 101 °C with Max 80 and Crit 100, Max gives a warning first, then Crit replaces
      // both mark and reason.
      if (passed != Mark::None && Worse(mark, passed) == passed) {
        mark = passed;
        // The last cell is the one just added for this rule, so its text is reused, unit included:
        // "at or above Crit 100 °C".
        why = fmt::format("{} {} {}", rule.direction == Direction::Below ? "below" : "at or above",
                          rule.heading, limits.back().html);
      }
    }
    const auto label = chip.labels.find(sensor);
    Cell reading = NumberCell(value, kind.unit, mark);
    reading.why = std::move(why);
    std::vector<Cell> row = {TextCell(sensor),
                             TextCell(label == chip.labels.end() ? "" : label->second),
                             std::move(reading)};
    for (auto& cell : limits) row.push_back(std::move(cell));
    // The mark sits on the reading alone, so the finding names the value and its reason but not
    // the limit columns.
    table.AddRow(std::move(row), SensorName(chip, sensor));
  }
  return table.Empty() ? "" : table.Render();
}

// Lists the elements that are set, each as a critical row; a chip whose alarms and faults are all
// 0 gives an empty string. The element is part of the row's name, so two alarms of one sensor can
// be told apart in the findings.
std::string AlarmTable(std::string_view name, const Chip& chip, Findings& findings) {
  HtmlTable table("Alarms and faults set", {"Sensor", "Element", "Value"});
  table.ReportTo(findings, fmt::format("hwmon-{}", name), Place(name, "Alarms and faults"));
  for (const auto& [sensor, elements] : chip.sensors) {
    for (const auto& [element, value] : elements) {
      if (IsAlarmOrFault(element) && value > 0) {
        table.AddRow({TextCell(sensor), TextCell(element), NumberCell(value, "", Mark::Critical)},
                     SensorName(chip, sensor) + " " + element);
      }
    }
  }
  return table.Empty() ? "" : table.Render();
}

}  // namespace

// Renders the chips in the order of their names. The tables of a chip are built in the order they
// appear on the page, because building them also records the findings, which are to follow page
// order.
std::string HwmonSection(const SeriesIndex& index, Findings& findings) {
  std::string body;
  for (const auto& [name, chip] : CollectChips(index)) {
    std::string tables;
    for (const auto& kind : Kinds()) tables += KindTable(name, chip, kind, findings);
    tables += AlarmTable(name, chip, findings);
    // The heading is written only after this check, so a chip without readings or set alarms
    // leaves no empty block.
    if (tables.empty()) continue;
    body += fmt::format("<div class=\"chip\">\n<h3>{}", http::HtmlText(name));
    // The driver's name is added only when it tells more than the chip's own label.
    if (!chip.chipName.empty() && chip.chipName != name) {
      body += fmt::format(" <span class=\"dim\">{}</span>", http::HtmlText(chip.chipName));
    }
    body += "</h3>\n" + tables + "</div>\n";
  }
  return body.empty() ? "" : Section("hwmon", "Hardware monitors", body);
}

}  // namespace quillmon::web
