#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "collectors/device_filter.h"
#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// The metrics it serves, by name, that the overview reads: the information
// sample and the properties it shows. Every property's metric is
// "node_power_supply_" and the property's name.
inline constexpr std::string_view kPowerSupplyMetricPrefix = "node_power_supply_";
inline constexpr std::string_view kPowerSupplyInfoMetric = "node_power_supply_info";
inline constexpr std::string_view kPowerSupplyOnlineMetric = "node_power_supply_online";
inline constexpr std::string_view kPowerSupplyCapacityMetric = "node_power_supply_capacity";
inline constexpr std::string_view kPowerSupplyPowerWattMetric = "node_power_supply_power_watt";
inline constexpr std::string_view kPowerSupplyVoltageVoltMetric = "node_power_supply_voltage_volt";

// The supplies left out unless configured otherwise: none.
inline constexpr std::string_view kDefaultIgnoredSupplies = "^$";
DeviceFilter DefaultIgnoredSupplies();

// One entry of the power-supply class as read in one scrape.
struct PowerSupply {
  std::string name;
  std::map<std::string, std::string, std::less<>> text;      // by attribute name
  std::map<std::string, std::int64_t, std::less<>> numbers;  // only those present
};

// Batteries, mains adapters and other power supplies: one gauge per numeric
// attribute present and an information sample carrying the text attributes.
class PowerSupplyCollector : public metrics::Metric {
 public:
  // A supply whose whole name matches `ignoredSupplies` is not read. The
  // supplies are read in parallel on `readers` (null: the shared pool): an
  // ACPI battery's smart-battery reads hold one reader.
  explicit PowerSupplyCollector(std::string sysRoot = "/sys",
                                DeviceFilter ignoredSupplies = DefaultIgnoredSupplies(),
                                std::shared_ptr<ReaderPool> readers = nullptr);
  void Collect(metrics::SampleSink& sink) override;

 private:
  // Every supply of the class in byte order of the names, each read or the
  // failure that left it out; an error when the class cannot be listed.
  Result<std::vector<Result<PowerSupply>>> readPowerSupplies();

  void pushPowerSupplyMetric(metrics::SampleSink& sink, const metrics::DescriptorPtr& desc,
                             const std::string& supply, double value) const;
  void pushInfo(metrics::SampleSink& sink, const PowerSupply& supply) const;

  sysfs::Root fs_;
  const DeviceFilter supplies_;
  // One per reported property, in the order of the property table.
  std::vector<metrics::DescriptorPtr> propertyDescs_;
  std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
