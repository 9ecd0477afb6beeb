#pragma once

#include <memory>
#include <string>

#include "collectors/device_filter.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

class HwmonSampleWriter;

// Reports every reading of the kernel's hardware-monitoring class
// (<sys>/class/hwmon): temperatures, voltages, currents, fans, power, energy,
// humidity, frequencies, alarms. Metric names are built from the sensor file
// names at each scrape; nothing is kept between scrapes, so concurrent
// Collect calls share nothing but constants.
class HwmonCollector : public metrics::Metric {
 public:
  // `chips` chooses by the "chip" label, `sensors` by "<chip>;<sensor>"; a
  // chip or sensor they leave out is not read.
  explicit HwmonCollector(std::string sysRoot, DeviceFilter chips = {}, DeviceFilter sensors = {});

  // Walks the class directory's entries in byte order of their names and
  // reports each chip. A missing class directory reports nothing.
  void Collect(metrics::SampleSink& sink) override;

  // Reads one chip directory and writes its samples. Fails, writing nothing,
  // when the chip cannot be named or its directories cannot be listed.
  Result<void> UpdateHwmon(HwmonSampleWriter& writer, const std::string& dir) const;

 private:
  std::string sysRoot_;
  DeviceFilter chips_;
  DeviceFilter sensors_;
};

std::shared_ptr<HwmonCollector> NewHwmonCollector(std::string sysRoot = "/sys",
                                                  DeviceFilter chips = {},
                                                  DeviceFilter sensors = {});

}  // namespace quillmon::collectors
