#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "collectors/hwmon_sensor_types.h"
#include "metrics/descriptor.h"
#include "metrics/sample_sink.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kHwmonChipNamesMetric = "node_hwmon_chip_names";
inline constexpr std::string_view kHwmonSensorLabelMetric = "node_hwmon_sensor_label";
inline constexpr std::string_view kHwmonBeepEnabledMetric = "node_hwmon_beep_enabled";
inline constexpr std::string_view kHwmonVoltageRegulatorVersionMetric =
    "node_hwmon_voltage_regulator_version";
inline constexpr std::string_view kHwmonUpdateIntervalSecondsMetric =
    "node_hwmon_update_interval_seconds";

// One sensor file of a chip, read in one scrape: its sensor ("temp1"), its
// element ("input", "" for the bare value) and the file's text without
// leading and trailing line feeds.
struct SensorFile {
  std::string sensor;
  std::string element;
  std::string text;
};

// The elements of one sensor, in byte order of their names.
using SensorElements = std::span<const SensorFile>;

// The sensor files of one chip directory in one scrape, one flat list.
class SensorTable {
 public:
  // Room for `files` more files.
  void Reserve(std::size_t files) { files_.reserve(files_.size() + files); }
  void Add(std::string_view sensor, std::string_view element, std::string_view text);

  // Orders the files by sensor, then element (byte order), and keeps of
  // each pair only the file added last. Call once, after the last Add.
  void Finish();

  // Calls visit(sensor, elements) for each sensor in byte order; after Finish.
  template <typename Visit>
  void ForEachSensor(Visit&& visit) const {
    for (std::size_t start = 0, end = 0; start < files_.size(); start = end) {
      while (end < files_.size() && files_[end].sensor == files_[start].sensor) ++end;
      visit(files_[start].sensor, SensorElements(files_.data() + start, end - start));
    }
  }

 private:
  std::vector<SensorFile> files_;
};

// Turns the chips of one scrape into samples. Metric names and help texts
// follow from the file names alone, so each rule and its descriptor is
// worked out at its first use in the scrape and shared by every chip.
// One writer per scrape; not shared between threads.
class HwmonSampleWriter {
 public:
  explicit HwmonSampleWriter(metrics::SampleSink& sink);

  // The annotation naming the chip's type ("coretemp") for its chip label.
  void ChipType(const std::string& chip, const std::string& chipType);

  // The samples of one sensor: its label annotation, then either the one
  // value of a whole-chip setting (beep_enable, vrm, update_interval) or one
  // sample per element.
  void Sensor(const std::string& chip, const std::string& sensor, SensorElements elements);

 private:
  struct Family {
    metrics::DescriptorPtr desc;
    Scale scale;
    bool sensorFromLabel;
  };

  // The family an element feeds, or null when it yields no sample.
  const Family* ElementFamily(std::string_view type, std::string_view element, bool hasBareValue,
                              bool hasLabel);
  void Gauge(const metrics::DescriptorPtr& desc, double value, std::string_view first,
             std::string_view second);

  metrics::SampleSink& sink_;
  const metrics::DescriptorPtr chipNames_;
  const metrics::DescriptorPtr sensorLabel_;
  const metrics::DescriptorPtr beepEnabled_;
  const metrics::DescriptorPtr regulatorVersion_;
  const metrics::DescriptorPtr updateInterval_;
  // Looked up by a string_view of the key, without making a string.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view key) const {
      return std::hash<std::string_view>{}(key);
    }
  };
  std::unordered_map<std::string, std::optional<Family>, KeyHash, std::equal_to<>> families_;
  std::string key_;            // reused to look families up without allocating
  std::size_t keyPrefix_ = 0;  // of key_, the flags, type and NUL
};

}  // namespace quillmon::collectors
