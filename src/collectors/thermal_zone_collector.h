#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collectors/device_filter.h"
#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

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

// The zones below <sysRoot>/class/thermal in name order. A zone whose files
// fail with an error that names a file, or with ENODATA, is left out; any
// other failure (a number that does not parse, a bare read error) ends the
// listing with that error. A zone whose type `types` leaves out is not read
// beyond its type. The first error that left out a zone goes to `skipped`
// when given. `readers` reads the zones in parallel (null: one after another).
Result<std::vector<ThermalZone>> ListThermalZones(const std::string& sysRoot,
                                                  const DeviceFilter& types = {},
                                                  std::optional<Error>* skipped = nullptr,
                                                  ReaderPool* readers = nullptr);

// All cooling devices in name order, or the first failure of any of them.
Result<std::vector<CoolingDevice>> ListCoolingDevices(const std::string& sysRoot,
                                                      ReaderPool* readers = nullptr);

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

std::shared_ptr<ThermalZoneCollector> NewThermalZoneCollector(
    std::string sysRoot = "/sys", DeviceFilter zoneTypes = {},
    std::shared_ptr<ReaderPool> readers = nullptr);

}  // namespace quillmon::collectors
