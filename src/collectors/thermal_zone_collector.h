#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/device_filter.h"
#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name; the overview reads them by these names too.
inline constexpr std::string_view kThermalZoneTempMetric = "node_thermal_zone_temp";
inline constexpr std::string_view kCoolingDeviceCurStateMetric = "node_cooling_device_cur_state";
inline constexpr std::string_view kCoolingDeviceMaxStateMetric = "node_cooling_device_max_state";

struct ThermalZone {
  std::string name;  // the directory's name without "thermal_zone"
  std::string type;
  std::int64_t temp = 0;  // millidegrees Celsius
  std::string policy;
  std::optional<bool> mode;  // "enabled" or "disabled"; none otherwise
  std::optional<std::uint64_t> passive;

  bool operator==(const ThermalZone&) const = default;
};

struct CoolingDevice {
  std::string name;  // the directory's name without "cooling_device"
  std::string type;
  std::int64_t maxState = 0;
  std::int64_t curState = 0;

  bool operator==(const CoolingDevice&) const = default;
};

// Each zone below <sysRoot>/class/thermal in name order, read, or the
// failure of the file that left it out; nullopt for a zone whose type
// `types` leaves out (not read beyond its type). The zones are read on
// `readers`.
std::vector<Result<std::optional<ThermalZone>>> ReadThermalZones(
    const std::string& sysRoot, const DeviceFilter& types = {},
    ReaderPool& readers = *ReaderPool::Shared());

// Each cooling device in name order, read, or the failure that left it out.
std::vector<Result<CoolingDevice>> ReadCoolingDevices(const std::string& sysRoot,
                                                      ReaderPool& readers = *ReaderPool::Shared());

// Zone temperatures and cooling-device throttle states of the thermal class.
class ThermalZoneCollector : public metrics::Metric {
 public:
  // `zoneTypes` chooses the zones by type; cooling devices are all reported.
  // `readers` null: the shared pool.
  explicit ThermalZoneCollector(std::string sysRoot = "/sys", DeviceFilter zoneTypes = {},
                                std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  const DeviceFilter zoneTypes_;
  const metrics::DescriptorPtr zoneTemp_;
  const metrics::DescriptorPtr coolingDeviceCurState_;
  const metrics::DescriptorPtr coolingDeviceMaxState_;
  const std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
