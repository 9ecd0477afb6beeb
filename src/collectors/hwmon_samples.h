#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "collectors/hwmon_sensor_types.h"
#include "metrics/descriptor.h"
#include "metrics/sample_sink.h"

namespace quillmon::collectors {

// Sensor name ("temp1") -> element ("input", "" for the bare value) -> the
// file's text without leading and trailing line feeds. Built for one chip
// directory in one scrape; later writes replace earlier ones.
using SensorElements = std::map<std::string, std::string, std::less<>>;
using SensorTable = std::map<std::string, SensorElements, std::less<>>;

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
  void Sensor(const std::string& chip, const std::string& sensor, const SensorElements& elements);

 private:
  struct Family {
    metrics::DescriptorPtr desc;
    metrics::MetricKind kind;
    Scale scale;
    bool sensorFromLabel;
  };

  // The family an element feeds, or null when it yields no sample.
  const Family* ElementFamily(std::string_view type, std::string_view element, bool hasBareValue,
                              bool hasLabel);
  void Gauge(const metrics::DescriptorPtr& desc, double value, std::string first,
             std::string second);

  metrics::SampleSink& sink_;
  const metrics::DescriptorPtr chipNames_;
  const metrics::DescriptorPtr sensorLabel_;
  const metrics::DescriptorPtr beepEnabled_;
  const metrics::DescriptorPtr regulatorVersion_;
  const metrics::DescriptorPtr updateInterval_;
  std::map<std::string, std::optional<Family>, std::less<>> families_;
  std::string key_;  // reused to look families up without allocating
};

}  // namespace quillmon::collectors
