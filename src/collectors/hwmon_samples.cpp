#include "collectors/hwmon_samples.h"

#include <algorithm>
#include <tuple>

#include "collectors/hwmon_names.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricDescriptor;
using metrics::MetricKind;
using metrics::Sample;

metrics::DescriptorPtr SensorGauge(std::string name, std::string help) {
  return MetricDescriptor::New(std::move(name), std::move(help), {"chip", "sensor"});
}

// The element named `element` of one sensor, or null.
const SensorFile* FindElement(SensorElements elements, std::string_view element) {
  for (const SensorFile& file : elements) {
    if (file.element == element) return &file;
  }
  return nullptr;
}

}  // namespace

void SensorTable::Add(std::string_view sensor, std::string_view element, std::string_view text) {
  files_.push_back({std::string(sensor), std::string(element), std::string(text)});
}

void SensorTable::Finish() {
  const auto key = [](const SensorFile& file) { return std::tie(file.sensor, file.element); };
  // Stable: of files with the same sensor and element, the one added last
  // stands last in its run and is the one kept.
  std::stable_sort(files_.begin(), files_.end(),
                   [&](const SensorFile& a, const SensorFile& b) { return key(a) < key(b); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (i + 1 < files_.size() && key(files_[i]) == key(files_[i + 1])) continue;
    if (kept != i) files_[kept] = std::move(files_[i]);
    ++kept;
  }
  files_.resize(kept);
}

HwmonSampleWriter::HwmonSampleWriter(metrics::SampleSink& sink)
    : sink_(sink),
      chipNames_(MetricDescriptor::New("node_hwmon_chip_names",
                                       "Annotation metric for human-readable chip names",
                                       {"chip", "chip_name"})),
      sensorLabel_(MetricDescriptor::New("node_hwmon_sensor_label",
                                         "Label for given chip and sensor",
                                         {"chip", "sensor", "label"})),
      beepEnabled_(SensorGauge("node_hwmon_beep_enabled", "Hardware beep enabled")),
      regulatorVersion_(
          SensorGauge("node_hwmon_voltage_regulator_version", "Hardware voltage regulator")),
      updateInterval_(
          SensorGauge("node_hwmon_update_interval_seconds", "Hardware monitor update interval")) {}

void HwmonSampleWriter::Gauge(const metrics::DescriptorPtr& desc, double value, std::string first,
                              std::string second) {
  sink_.Emit(Sample::New(desc, MetricKind::Gauge, value, {std::move(first), std::move(second)}));
}

void HwmonSampleWriter::ChipType(const std::string& chip, const std::string& chipType) {
  Gauge(chipNames_, 1, chip, chipType);
}

const HwmonSampleWriter::Family* HwmonSampleWriter::ElementFamily(std::string_view type,
                                                                  std::string_view element,
                                                                  bool hasBareValue,
                                                                  bool hasLabel) {
  // File names hold no NUL, so "<flags><type>\0<element>" names a rule.
  key_.assign(1, static_cast<char>('0' + hasBareValue + 2 * hasLabel));
  key_.append(type).push_back('\0');
  key_.append(element);
  auto it = families_.find(key_);
  if (it == families_.end()) {
    std::optional<Family> family;
    if (auto rule = HwmonElementRule(type, element, hasBareValue, hasLabel)) {
      family = Family{SensorGauge(std::move(rule->name), std::move(rule->help)), rule->kind,
                      rule->scale, rule->sensorFromLabel};
    }
    it = families_.emplace(key_, std::move(family)).first;
  }
  return it->second ? &*it->second : nullptr;
}

void HwmonSampleWriter::Sensor(const std::string& chip, const std::string& sensor,
                               SensorElements elements) {
  const std::string_view type = ExplodeSensorFilename(sensor)->type;
  const SensorFile* label = FindElement(elements, "label");
  const SensorFile* bare = FindElement(elements, "");
  const bool hasLabel = label != nullptr;
  const bool hasBare = bare != nullptr;

  if (hasLabel) {
    sink_.Emit(
        Sample::New(sensorLabel_, MetricKind::Gauge, 1, {chip, sensor, ToValidUtf8(label->text)}));
  }
  if (type == "beep_enable") {
    Gauge(beepEnabled_, hasBare && bare->text == "1" ? 1 : 0, chip, sensor);
    return;
  }
  if (type == "vrm" || type == "update_interval") {
    const auto value = ParseSensorValue(hasBare ? std::string_view(bare->text) : "");
    if (!value) return;
    if (type == "vrm") {
      Gauge(regulatorVersion_, *value, chip, sensor);
    } else {
      Gauge(updateInterval_, ApplyScale(Scale::Milli, *value), chip, sensor);
    }
    return;
  }
  for (const SensorFile& file : elements) {
    const Family* family = ElementFamily(type, file.element, hasBare, hasLabel);
    if (family == nullptr) continue;
    const auto value = ParseSensorValue(file.text);
    if (!value) continue;
    sink_.Emit(
        Sample::New(family->desc, family->kind, ApplyScale(family->scale, *value),
                    {chip, family->sensorFromLabel ? CleanMetricName(label->text) : sensor}));
  }
}

}  // namespace quillmon::collectors
