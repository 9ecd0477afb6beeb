#include "collectors/hwmon_collector.h"

#include <sys/stat.h>

#include <vector>

#include "collectors/hwmon_chip.h"
#include "collectors/hwmon_names.h"
#include "collectors/hwmon_rules.h"
#include "collectors/hwmon_sensors.h"
#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricDescriptor;
using metrics::MetricKind;
using metrics::Sample;
using metrics::SampleSink;

void EmitGauge(SampleSink& sink, std::string name, std::string help,
               std::vector<std::string> labelNames, double value,
               std::vector<std::string> labelValues) {
  sink.Emit(
      Sample::New(MetricDescriptor::New(std::move(name), std::move(help), std::move(labelNames)),
                  MetricKind::Gauge, value, std::move(labelValues)));
}

// The samples of one sensor: its label annotation, then either the one value
// of a whole-chip setting (beep_enable, vrm, update_interval) or one sample
// per element.
void EmitSensor(SampleSink& sink, const std::string& chip, const std::string& sensor,
                const SensorElements& elements) {
  const std::string_view type = explodeSensorFilename(sensor)->type;
  const auto label = elements.find("label");
  const auto bare = elements.find("");
  const bool hasLabel = label != elements.end();
  const bool hasBare = bare != elements.end();

  if (hasLabel) {
    EmitGauge(sink, "node_hwmon_sensor_label", "Label for given chip and sensor",
              {"chip", "sensor", "label"}, 1, {chip, sensor, ToValidUtf8(label->second)});
  }
  if (type == "beep_enable") {
    const bool enabled = hasBare && bare->second == "1";
    EmitGauge(sink, "node_hwmon_beep_enabled", "Hardware beep enabled", {"chip", "sensor"},
              enabled ? 1 : 0, {chip, sensor});
    return;
  }
  if (type == "vrm" || type == "update_interval") {
    const auto value = ParseSensorValue(hasBare ? std::string_view(bare->second) : "");
    if (!value) return;
    if (type == "vrm") {
      EmitGauge(sink, "node_hwmon_voltage_regulator_version", "Hardware voltage regulator",
                {"chip", "sensor"}, *value, {chip, sensor});
    } else {
      EmitGauge(sink, "node_hwmon_update_interval_seconds", "Hardware monitor update interval",
                {"chip", "sensor"}, *value * 0.001, {chip, sensor});
    }
    return;
  }
  for (const auto& [element, text] : elements) {
    auto sample = hwmonElementSample(type, element, text, hasBare, hasLabel);
    if (!sample) continue;
    std::string sensorLabel = sample->sensorFromLabel ? cleanMetricName(label->second) : sensor;
    sink.Emit(Sample::New(
        MetricDescriptor::New(std::move(sample->name), std::move(sample->help), {"chip", "sensor"}),
        sample->kind, sample->value, {chip, std::move(sensorLabel)}));
  }
}

// A directory, or a link that leads to one.
bool IsDirectoryEntry(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return false;
  if (S_ISLNK(status.st_mode) && ::stat(path.c_str(), &status) != 0) return false;
  return S_ISDIR(status.st_mode);
}

}  // namespace

HwmonCollector::HwmonCollector(std::string sysRoot)
    : base_(metrics::NewMetrics("node_hwmon_collector", "Hardware monitoring collector metrics")),
      sysRoot_(std::move(sysRoot)) {}

void HwmonCollector::Collect(SampleSink& sink) {
  const std::string classDir = sysRoot_ + "/class/hwmon";
  const auto entries = sysfs::ListDir(classDir);
  if (!entries) return;
  for (const std::string& entry : *entries) {
    const std::string dir = classDir + '/' + entry;
    // Every failure stays inside this collector: a chip that cannot be read
    // only leaves out its own samples.
    if (IsDirectoryEntry(dir)) (void)updateHwmon(sink, dir);
  }
}

Result<void> HwmonCollector::updateHwmon(SampleSink& sink, const std::string& dir) const {
  const auto chip = hwmonName(dir);
  if (!chip) return Fail(chip.error());

  SensorTable table;
  if (auto gathered = collectSensorData(dir, table); !gathered) return gathered;
  // Older drivers keep their files in the device's directory; those win.
  const std::string deviceDir = dir + "/device";
  struct stat status {};
  if (::stat(deviceDir.c_str(), &status) == 0) {
    if (auto gathered = collectSensorData(deviceDir, table); !gathered) return gathered;
  }

  if (const auto chipType = hwmonHumanReadableChipName(dir)) {
    EmitGauge(sink, "node_hwmon_chip_names", "Annotation metric for human-readable chip names",
              {"chip", "chip_name"}, 1, {*chip, *chipType});
  }
  for (const auto& [sensor, elements] : table) EmitSensor(sink, *chip, sensor, elements);
  return Ok();
}

std::shared_ptr<HwmonCollector> NewHwmonCollector(std::string sysRoot) {
  return std::make_shared<HwmonCollector>(std::move(sysRoot));
}

}  // namespace quillmon::collectors
