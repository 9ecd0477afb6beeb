/*
 * Serves the NVMe health logs as metrics, one set per controller listed in class/nvme. Collect()
 * lists the names, Track() maps them to long-lived controller objects, and reads_ returns one
 * reading for each. Names, controllers and readings are matched by index, so their order must not
 * change along the way. Most log fields go through the kLogFamilies table, while the up state,
 * warning bits and temperatures are emitted by hand because they need other labels or conditions.
 * The controller map is shared between scrapes and guarded by mu_, which is released before the
 * reads are awaited.
 */
#include "collectors/nvme_health_collector.h"

#include <algorithm>
#include <array>
#include <string>

#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

using metrics::MetricKind;

// The log counts data in units of 1000 blocks of 512 bytes.
constexpr double kBytesPerDataUnit = 512000;
constexpr double kSecondsPerMinute = 60;
constexpr double kSecondsPerHour = 3600;
// The log's temperatures are kelvins; the kernel converts them the same way.
constexpr double kZeroCelsiusKelvin = 273.15;
// The critical warning bits NVMe defines: spare
// below threshold, temperature, reliability degraded, read-only media,
// volatile memory backup failed, persistent memory region read-only.
constexpr unsigned kDefinedWarningBits = 6;

// A family with one sample per controller, its value from the log.
struct LogFamily {
  std::string_view name;
  std::string_view help;
  MetricKind kind;
  // A captureless lambda converts to this pointer only if it returns exactly double, so a row that
  // yields an integer field has to spell out its return type.
  double (*value)(const NvmeHealthLog& log);
};

// A new per-controller value needs only a row here: the constructor makes a descriptor for each
// row and Collect() walks the table again. The functions convert to base units, so 97 percent
// becomes 0.97, 2 data units become 1024000 bytes and 3 power-on hours become 10800 seconds.
constexpr LogFamily kLogFamilies[] = {
    {kNvmeCriticalWarningMetric,
     "Critical warning field of the NVMe SMART / health information log: one bit per warning.",
     MetricKind::Gauge, [](const NvmeHealthLog& l) -> double { return l.criticalWarning; }},
    {kNvmeAvailableSpareRatioMetric,
     "Remaining spare capacity of the NVMe device, as a fraction of its original spare.",
     MetricKind::Gauge, [](const NvmeHealthLog& l) { return l.availableSparePercent / 100.0; }},
    {kNvmeAvailableSpareThresholdRatioMetric,
     "Available spare below which the NVMe device raises its spare warning.", MetricKind::Gauge,
     [](const NvmeHealthLog& l) { return l.availableSpareThresholdPercent / 100.0; }},
    {kNvmePercentageUsedRatioMetric,
     "Vendor estimate of the NVMe device's endurance used: 1 is its rated life, more is possible.",
     MetricKind::Gauge, [](const NvmeHealthLog& l) { return l.percentageUsed / 100.0; }},
    {kNvmeDataReadBytesTotalMetric, "Data the host read from the NVMe device, in bytes.",
     MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.dataUnitsRead * kBytesPerDataUnit; }},
    {kNvmeDataWrittenBytesTotalMetric, "Data the host wrote to the NVMe device, in bytes.",
     MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.dataUnitsWritten * kBytesPerDataUnit; }},
    {kNvmeHostReadCommandsTotalMetric, "Read commands the NVMe controller completed.",
     MetricKind::Counter, [](const NvmeHealthLog& l) { return l.hostReadCommands; }},
    {kNvmeHostWriteCommandsTotalMetric, "Write commands the NVMe controller completed.",
     MetricKind::Counter, [](const NvmeHealthLog& l) { return l.hostWriteCommands; }},
    {kNvmeControllerBusySecondsTotalMetric,
     "Time the NVMe controller was busy with I/O commands, in seconds (counted in minutes).",
     MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.controllerBusyMinutes * kSecondsPerMinute; }},
    {kNvmePowerCyclesTotalMetric, "Power cycles of the NVMe device.", MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.powerCycles; }},
    {kNvmePowerOnSecondsTotalMetric,
     "Power-on time of the NVMe device, in seconds (counted in hours).", MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.powerOnHours * kSecondsPerHour; }},
    {kNvmeUnsafeShutdownsTotalMetric,
     "Shutdowns of the NVMe device without a shutdown notification first.", MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.unsafeShutdowns; }},
    {kNvmeMediaErrorsTotalMetric, "Unrecovered data integrity errors the NVMe controller detected.",
     MetricKind::Counter, [](const NvmeHealthLog& l) { return l.mediaErrors; }},
    {kNvmeErrorLogEntriesTotalMetric,
     "Error information log entries over the NVMe controller's life.", MetricKind::Counter,
     [](const NvmeHealthLog& l) { return l.errorLogEntries; }},
    {kNvmeWarningTemperatureSecondsTotalMetric,
     "Time the NVMe composite temperature was at or above its warning threshold, in seconds "
     "(counted in minutes).",
     MetricKind::Counter,
     [](const NvmeHealthLog& l) -> double {
       return l.warningTemperatureMinutes * kSecondsPerMinute;
     }},
    {kNvmeCriticalTemperatureSecondsTotalMetric,
     "Time the NVMe composite temperature was at or above its critical threshold, in seconds "
     "(counted in minutes).",
     MetricKind::Counter,
     [](const NvmeHealthLog& l) -> double {
       return l.criticalTemperatureMinutes * kSecondsPerMinute;
     }},
};

}  // namespace

NvmeHealthCollector::NvmeHealthCollector(std::string sysRoot, std::string devRoot,
                                         std::chrono::nanoseconds interval,
                                         std::shared_ptr<NvmeAdminChannel> channel,
                                         std::chrono::nanoseconds deadline)
    : fs_(std::move(sysRoot)),
      devRoot_(std::move(devRoot)),
      interval_(interval),
      deadline_(deadline),
      upDesc_(metrics::MetricDescriptor::New(
          MetricKind::Gauge, std::string(kNvmeHealthUpMetric),
          "Whether the last read of the NVMe controller's health log worked (1) or not (0).",
          {"device"})),
      warningBitDesc_(metrics::MetricDescriptor::New(
          MetricKind::Gauge, std::string(kNvmeCriticalWarningBitMetric),
          "One bit of the NVMe critical warning field: 0 spare below threshold, 1 temperature, "
          "2 reliability degraded, 3 read-only, 4 volatile memory backup failed, 5 persistent "
          "memory region read-only.",
          {"device", "bit"})),
      temperatureDesc_(metrics::MetricDescriptor::New(
          MetricKind::Gauge, std::string(kNvmeTemperatureCelsiusMetric),
          "NVMe temperature in degrees Celsius: the composite (sensor empty) and each sensor "
          "that reports one.",
          {"device", "sensor"})),
      reads_(channel ? std::move(channel) : KernelNvmeAdminChannel()) {
  // Descriptors are appended in table order, since Collect() pairs logDescs_[f] with
  // kLogFamilies[f].
  for (const LogFamily& family : kLogFamilies) {
    logDescs_.push_back(metrics::MetricDescriptor::New(family.kind, std::string(family.name),
                                                       std::string(family.help), {"device"}));
  }
}

// Brings the controller map in line with the names just listed and returns the controllers in the
// order of those names. The names must be sorted, because the removal step looks them up by binary
// search.
std::vector<std::shared_ptr<NvmeHealthReads::Controller>> NvmeHealthCollector::Track(
    const std::vector<std::string>& names) {
  std::lock_guard lock(mu_);
  // Forgets controllers that are no longer listed, so a name that comes back gets a new object
  // rather than the old one's readings. Ownership is shared: a scrape that already holds a removed
  // controller can finish with it.
  std::erase_if(controllers_, [&](const auto& entry) {
    return !std::binary_search(names.begin(), names.end(), entry.first);
  });
  std::vector<std::shared_ptr<NvmeHealthReads::Controller>> tracked;
  for (const std::string& name : names) {
    // Indexing inserts a null pointer for a name not seen before, which the next step fills; a
    // known name keeps its controller and what that has stored.
    auto& controller = controllers_[name];
    if (!controller) {
      controller = NvmeHealthReads::NewController(devRoot_ + '/' + name);
    }
    tracked.push_back(controller);
  }
  return tracked;
}

void NvmeHealthCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  auto names = sysfs::ListDir(fs_.Path() + "/class/nvme");
  // If the listing fails, the scrape ends before Track(), so the known controllers are kept rather
  // than dropped as if they had gone.
  if (!names) return sink.DroppedOutput(names.error());
  const auto controllers = Track(*names);
  // Every read that is due starts before the wait: a controller that does
  // not answer delays the others by nothing.
  const auto readings =
      reads_.Serve(controllers, NvmeHealthReads::Clock::now(), interval_, deadline_);
  for (std::size_t i = 0; i < controllers.size(); ++i) {
    const NvmeHealthReading& reading = readings[i];
    // Reported ahead of the skips below, so a failure reaches the sink even when the controller
    // then gets no samples or is served from an older log.
    if (reading.failure) sink.DroppedOutput(*reading.failure);
    if (reading.noHealthLog) continue;
    // Directory names are kernel text too.
    const std::string device = ToValidUtf8((*names)[i]);
    // Emitted before the log is checked, so a controller whose reads have not yet worked still
    // shows up as 0.
    sink.Emit(metrics::Sample::New(upDesc_, reading.up ? 1 : 0, {device}));
    // The log may come from an earlier read, so its values can appear beside an up of 0.
    if (!reading.log) continue;
    const NvmeHealthLog& log = *reading.log;
    for (std::size_t f = 0; f < std::size(kLogFamilies); ++f) {
      sink.Emit(metrics::Sample::New(logDescs_[f], kLogFamilies[f].value(log), {device}));
    }
    // Each defined bit gets a sample, set or not, so a cleared warning reads 0 instead of
    // vanishing. A field of 5 (binary 101) gives 1 for bits 0 and 2 and 0 for the other four;
    // higher bits show only in the whole-field metric.
    for (unsigned bit = 0; bit < kDefinedWarningBits; ++bit) {
      sink.Emit(metrics::Sample::New(warningBitDesc_, (log.criticalWarning >> bit) & 1,
                                     {device, std::to_string(bit)}));
    }
    // Zero kelvins is a temperature no controller reports: the field is
    // not implemented (a sensor) or the answer came short (the composite).
    if (log.compositeKelvin != 0) {
      // A reading of 310 kelvins is emitted as 36.85 degrees. The empty sensor label sets the
      // composite apart from the numbered sensors.
      sink.Emit(metrics::Sample::New(temperatureDesc_, log.compositeKelvin - kZeroCelsiusKelvin,
                                     {device, ""}));
    }
    for (std::size_t s = 0; s < log.sensorKelvin.size(); ++s) {
      if (log.sensorKelvin[s] == 0) continue;
      // Sensors are numbered from 1 by their place in the log, not by how many report: if only the
      // first and third do, the labels are 1 and 3, so a sensor's label does not depend on its
      // neighbours.
      sink.Emit(metrics::Sample::New(temperatureDesc_, log.sensorKelvin[s] - kZeroCelsiusKelvin,
                                     {device, std::to_string(s + 1)}));
    }
  }
}

}  // namespace quillmon::collectors
