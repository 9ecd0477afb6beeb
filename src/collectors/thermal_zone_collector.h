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
inline constexpr std::string_view kThermalZoneTripPointMetric =
    "node_thermal_zone_trip_point_celsius";
inline constexpr std::string_view kCoolingDeviceTransitionsMetric =
    "node_cooling_device_transitions_total";
inline constexpr std::string_view kCoolingDeviceStateSecondsMetric =
    "node_cooling_device_state_seconds_total";

// The cooling device types whose time in each state is left out unless
// chosen: ACPI registers one "Processor" device per logical CPU, so their
// states would multiply the page by the CPU count.
inline constexpr std::string_view kDefaultStateTimeExcludedTypes = "Processor";

// One trip point of a zone: trip_point_<index>_temp and _type.
struct TripPoint {
  std::uint32_t index = 0;
  std::string type;       // "critical", "hot", "passive", "active", … as the kernel writes it
  std::int64_t temp = 0;  // millidegrees Celsius

  bool operator==(const TripPoint&) const = default;
};

// stats/time_in_state_ms: the time a cooling device has spent in one state.
struct CoolingStateTime {
  std::uint64_t state = 0;
  std::uint64_t milliseconds = 0;

  bool operator==(const CoolingStateTime&) const = default;
};

struct ThermalZone {
  std::string name;  // the directory's name without "thermal_zone"
  std::string type;
  std::int64_t temp = 0;  // millidegrees Celsius
  std::string policy;
  std::optional<bool> mode;  // "enabled" or "disabled"; none otherwise
  std::optional<std::uint64_t> passive;
  std::vector<TripPoint> trips;  // by index; trips the kernel marks invalid are left out

  bool operator==(const ThermalZone&) const = default;
};

struct CoolingDevice {
  std::string name;  // the directory's name without "cooling_device"
  std::string type;
  std::int64_t maxState = 0;
  std::int64_t curState = 0;
  // From stats/, which the kernel keeps only with CONFIG_THERMAL_STATISTICS.
  std::optional<std::uint64_t> transitions;
  std::vector<CoolingStateTime> stateTimes;  // empty unless asked for and kept

  bool operator==(const CoolingDevice&) const = default;
};

// stats/time_in_state_ms: one "state<n> <milliseconds>" line per state, as
// the kernel writes them (a tab between; the ABI text says "<state>
// <time>"). The kernel cuts the file at the end of its page, so a last line
// without its newline is cut short and left out.
Result<std::vector<CoolingStateTime>> ParseCoolingStateTimes(std::string_view text);

// Each zone below <sysRoot>/class/thermal in name order, read, or the
// failure of the file that left it out; nullopt for a zone whose type
// `types` leaves out (not read beyond its type). The zones are read on
// `readers`.
std::vector<Result<std::optional<ThermalZone>>> ReadThermalZones(
    const std::string& sysRoot, const DeviceFilter& types = {},
    ReaderPool& readers = *ReaderPool::Shared());

// Each cooling device in name order, read, or the failure that left it out.
// The time in each state is read for the types `stateTimeTypes` keeps.
std::vector<Result<CoolingDevice>> ReadCoolingDevices(const std::string& sysRoot,
                                                      const DeviceFilter& stateTimeTypes = {},
                                                      ReaderPool& readers = *ReaderPool::Shared());

// Zone temperatures and trip points, cooling-device throttle states and
// their statistics, of the thermal class.
class ThermalZoneCollector : public metrics::Metric {
 public:
  // `zoneTypes` chooses the zones by type; cooling devices are all reported,
  // their time in each state for the types `stateTimeTypes` keeps.
  // `readers` null: the shared pool.
  explicit ThermalZoneCollector(std::string sysRoot = "/sys", DeviceFilter zoneTypes = {},
                                std::shared_ptr<ReaderPool> readers = nullptr,
                                DeviceFilter stateTimeTypes = {});
  void Collect(metrics::SampleSink& sink) override;

 private:
  sysfs::Root fs_;
  const DeviceFilter zoneTypes_;
  const metrics::DescriptorPtr zoneTemp_;
  const metrics::DescriptorPtr coolingDeviceCurState_;
  const metrics::DescriptorPtr coolingDeviceMaxState_;
  const std::shared_ptr<ReaderPool> readers_;
  const DeviceFilter stateTimeTypes_;
  const metrics::DescriptorPtr tripPoint_;
  const metrics::DescriptorPtr coolingDeviceTransitions_;
  const metrics::DescriptorPtr coolingDeviceStateSeconds_;
};

}  // namespace quillmon::collectors
