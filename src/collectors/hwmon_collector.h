#pragma once

#include <memory>
#include <optional>
#include <string>

#include "collectors/device_filter.h"
#include "collectors/hwmon_samples.h"
#include "collectors/reader_pool.h"
#include "collectors/sysfs.h"
#include "metrics/metric.h"
#include "util/error.h"

namespace quillmon::collectors {

// Reports every reading of the kernel's hardware-monitoring class
// (<sys>/class/hwmon): temperatures, voltages, currents, fans, power, energy,
// humidity, frequencies, alarms. Metric names are built from the sensor file
// names at each scrape; nothing is kept between scrapes, so concurrent
// Collect calls share nothing but constants.
//
// The chips of a scrape are read in parallel on the reader pool (a chip
// whose driver answers slowly holds one reader) and written in the order of
// their entries, so the samples and failures come out as reading them one
// after another gives.
class HwmonCollector : public metrics::Metric {
 public:
  // `chips` chooses by the "chip" label, `sensors` by "<chip>;<sensor>"; a
  // chip or sensor they leave out is not read. `readers` null: the shared pool.
  explicit HwmonCollector(std::string sysRoot, DeviceFilter chips = {}, DeviceFilter sensors = {},
                          std::shared_ptr<ReaderPool> readers = nullptr);

  // Walks the class directory's entries in byte order of their names and
  // reports each chip. A missing class directory reports nothing.
  void Collect(metrics::SampleSink& sink) override;

 private:
  // What one chip directory holds, read and not yet written.
  struct ChipReading {
    Result<void> status;  // a failure writes nothing of the chip
    bool kept = false;    // chosen by the chip filter
    std::string chip;
    Result<std::string> chipType = std::string();
    SensorTable table;
    // The first sensor file that failed to read; the chip is served without it.
    std::optional<Error> fileFailure;
  };

  // Reads one chip directory. Fails when the chip cannot be named or its
  // directories cannot be listed.
  // The chip `name` of the class directory `classDir`.
  ChipReading updateHwmon(const sysfs::Dir& classDir, const std::string& name) const;

  sysfs::Root fs_;
  DeviceFilter chips_;
  DeviceFilter sensors_;
  std::shared_ptr<ReaderPool> readers_;
};

}  // namespace quillmon::collectors
