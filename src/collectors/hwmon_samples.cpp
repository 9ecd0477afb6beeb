/*
 * Collects the sensor files of a chip into a flat table, puts them in order and turns each
 * sensor's run of files into metric samples for a sink. Files go in through Add; Finish must then
 * run before ForEachSensor, which finds a sensor's elements by their being adjacent. The writer
 * takes one sensor at a time, emits its label, and then either handles a whole-chip setting
 * directly or looks up a rule for each element. Rules and the reused lookup key are state of the
 * writer, so chips written through the same writer share them.
 */
#include "collectors/hwmon_samples.h"

#include <algorithm>
#include <cstdint>

#include "collectors/hwmon_names.h"
#include "util/byte_order.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricDescriptor;
using metrics::MetricKind;
using metrics::Sample;

// The label names here fix the order in which values are passed when a sample is made: chip first,
// then sensor.
metrics::DescriptorPtr SensorDescriptor(MetricKind kind, std::string name, std::string help) {
  return MetricDescriptor::New(kind, std::move(name), std::move(help), {"chip", "sensor"});
}

// The element named `element` of one sensor, or null.
const SensorFile* FindElement(SensorElements elements, std::string_view element) {
  for (const SensorFile& file : elements) {
    if (file.element == element) return &file;
  }
  return nullptr;
}

}  // namespace

// Copies all three texts, so the caller's buffers may be reused once this returns.
void SensorTable::Add(std::string_view sensor, std::string_view element, std::string_view text) {
  files_.push_back({std::string(sensor), std::string(element), std::string(text)});
}

void SensorTable::Finish() {
  // Sorted by position, so the files themselves move once; of files with the
  // same sensor and element, the one added last ends its run and is kept.
  // Sensor and element names hold no NUL, so their heads order them first.
  struct Key {
    std::uint64_t sensorHead;
    std::uint64_t elementHead;
    std::uint32_t position;
  };
  std::vector<Key> keys;
  keys.reserve(files_.size());
  for (std::uint32_t i = 0; i < files_.size(); ++i) {
    keys.push_back({ByteOrderHead(files_[i].sensor), ByteOrderHead(files_[i].element), i});
  }
  // Equal heads do not prove equal names, so the full strings are compared as well.
  const auto sameKey = [&](const Key& a, const Key& b) {
    return a.sensorHead == b.sensorHead && a.elementHead == b.elementHead &&
           files_[a.position].sensor == files_[b.position].sensor &&
           files_[a.position].element == files_[b.position].element;
  };
  // The whole sensor name is settled before any element is looked at; otherwise sensors with equal
  // heads could interleave and ForEachSensor would visit one of them twice. Position comes last
  // because std::sort is not stable, and the duplicate rule needs the order of adding.
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.sensorHead != b.sensorHead) return a.sensorHead < b.sensorHead;
    const SensorFile& x = files_[a.position];
    const SensorFile& y = files_[b.position];
    if (const int c = x.sensor.compare(y.sensor); c != 0) return c < 0;
    if (a.elementHead != b.elementHead) return a.elementHead < b.elementHead;
    if (const int c = x.element.compare(y.element); c != 0) return c < 0;
    return a.position < b.position;
  });
  std::vector<SensorFile> sorted;
  sorted.reserve(files_.size());
  // If temp1's "input" was added at positions 2 and 5, the keys stand as 2, 5; the first is
  // skipped and 5 is moved out. The comparison reads only files not yet moved, since a file moves
  // after its own check and the next one is still in place.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + 1 < keys.size() && sameKey(keys[i], keys[i + 1])) continue;
    sorted.push_back(std::move(files_[keys[i].position]));
  }
  files_ = std::move(sorted);
}

HwmonSampleWriter::HwmonSampleWriter(metrics::SampleSink& sink)
    : sink_(sink),
      chipNames_(MetricDescriptor::New(MetricKind::Gauge, std::string(kHwmonChipNamesMetric),
                                       "Annotation metric for human-readable chip names",
                                       {"chip", "chip_name"})),
      sensorLabel_(MetricDescriptor::New(MetricKind::Gauge, std::string(kHwmonSensorLabelMetric),
                                         "Label for given chip and sensor",
                                         {"chip", "sensor", "label"})),
      beepEnabled_(SensorDescriptor(MetricKind::Gauge, std::string(kHwmonBeepEnabledMetric),
                                    "Hardware beep enabled")),
      regulatorVersion_(SensorDescriptor(MetricKind::Gauge,
                                         std::string(kHwmonVoltageRegulatorVersionMetric),
                                         "Hardware voltage regulator")),
      updateInterval_(SensorDescriptor(MetricKind::Gauge,
                                       std::string(kHwmonUpdateIntervalSecondsMetric),
                                       "Hardware monitor update interval")) {}

void HwmonSampleWriter::Gauge(const metrics::DescriptorPtr& desc, double value,
                              std::string_view first, std::string_view second) {
  sink_.Emit(Sample::New(desc, value, {first, second}));
}

void HwmonSampleWriter::ChipType(const std::string& chip, const std::string& chipType) {
  Gauge(chipNames_, 1, chip, chipType);
}

// With a label but no bare value, "temp" and "input" give the flag '2' and the key "2temp", NUL,
// "input". The prefix is then 6 long, and the type is the 4 characters after the flag. The flags
// belong in the key because they can change the metric name or suppress the sample.
const HwmonSampleWriter::Family* HwmonSampleWriter::ElementFamily(std::string_view type,
                                                                  std::string_view element,
                                                                  bool hasBareValue,
                                                                  bool hasLabel) {
  // File names hold no NUL, so "<flags><type>\0<element>" names a rule. The
  // elements of one sensor share the part before the NUL.
  const char flags = static_cast<char>('0' + hasBareValue + 2 * hasLabel);
  if (keyPrefix_ == 0 || key_[0] != flags ||
      std::string_view(key_).substr(1, keyPrefix_ - 2) != type) {
    key_.assign(1, flags);
    key_.append(type).push_back('\0');
    keyPrefix_ = key_.size();
  }
  key_.resize(keyPrefix_);
  key_.append(element);
  auto it = families_.find(key_);
  if (it == families_.end()) {
    // An element without a rule is stored as an empty optional, so its rejection is remembered
    // too.
    std::optional<Family> family;
    if (auto rule = HwmonElementRule(type, element, hasBareValue, hasLabel)) {
      family = Family{SensorDescriptor(rule->kind, std::move(rule->name), std::move(rule->help)),
                      rule->scale, rule->sensorFromLabel};
    }
    it = families_.emplace(key_, std::move(family)).first;
  }
  // The pointer stays good as more families are added: rehashing an unordered_map does not move
  // its elements.
  return it->second ? &*it->second : nullptr;
}

void HwmonSampleWriter::Sensor(const std::string& chip, const std::string& sensor,
                               SensorElements elements) {
  // The result is dereferenced unchecked, so the sensor name must be one that
  // ExplodeSensorFilename can split.
  const std::string_view type = ExplodeSensorFilename(sensor)->type;
  const SensorFile* label = FindElement(elements, "label");
  const SensorFile* bare = FindElement(elements, "");
  const bool hasLabel = label != nullptr;
  const bool hasBare = bare != nullptr;

  if (hasLabel) {
    sink_.Emit(Sample::New(sensorLabel_, 1, {chip, sensor, ToValidUtf8(label->text)}));
  }
  if (type == "beep_enable") {
    // Any text other than "1", or no bare value at all, is reported as 0 rather than left out.
    Gauge(beepEnabled_, hasBare && bare->text == "1" ? 1 : 0, chip, sensor);
    return;
  }
  if (type == "vrm" || type == "update_interval") {
    const auto value = ParseSensorValue(hasBare ? std::string_view(bare->text) : "");
    if (!value) return;
    if (type == "vrm") {
      Gauge(regulatorVersion_, *value, chip, sensor);
    } else {
      // A file reading "2000" is reported as 2 seconds.
      Gauge(updateInterval_, ApplyScale(Scale::Milli, *value), chip, sensor);
    }
    return;
  }
  for (const SensorFile& file : elements) {
    const Family* family = ElementFamily(type, file.element, hasBare, hasLabel);
    if (family == nullptr) continue;
    const auto value = ParseElementValue(family->scale, file.text);
    if (!value) continue;
    // The label pointer is non-null whenever sensorFromLabel is set, because the rule is refused
    // without a label. A freq1 "input" of 1800000000 labelled "sclk" gives 1800 with "sclk" as its
    // sensor.
    sink_.Emit(
        Sample::New(family->desc, ApplyScale(family->scale, *value),
                    {chip, family->sensorFromLabel ? CleanMetricName(label->text) : sensor}));
  }
}

}  // namespace quillmon::collectors
