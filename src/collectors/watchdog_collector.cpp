#include "collectors/watchdog_collector.h"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/number_parse.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// The attribute files in reading order. Numeric ones feed a gauge of their
// own; textual ones (no metric) are labels of the information sample, named
// after the file, in this order.
struct WatchdogAttribute {
  const char* file;
  std::string_view metric;
};

constexpr std::array<WatchdogAttribute, WatchdogCollector::kAttributeCount> kAttributes = {{
    {"bootstatus", kWatchdogBootstatusMetric},
    {"options", {}},
    {"fw_version", kWatchdogFwVersionMetric},
    {"identity", {}},
    {"nowayout", kWatchdogNowayoutMetric},
    {"state", {}},
    {"status", {}},
    {"timeleft", kWatchdogTimeleftSecondsMetric},
    {"timeout", kWatchdogTimeoutSecondsMetric},
    {"pretimeout", kWatchdogPretimeoutSecondsMetric},
    {"pretimeout_governor", {}},
    {"access_cs0", kWatchdogAccessCs0Metric},
}};

bool IsNumeric(const WatchdogAttribute& attribute) {
  return !attribute.metric.empty();
}

// Each position fills at most one of the two arrays, the one that IsNumeric selects for it.
struct Watchdog {
  std::string name;
  // By attribute position; absent when the driver does not offer the file.
  std::array<std::optional<std::int64_t>, WatchdogCollector::kAttributeCount> numbers;
  // By attribute position; empty when absent.
  std::array<std::string, WatchdogCollector::kAttributeCount> texts;
};

Result<Watchdog> ReadWatchdog(const std::string& path, const std::string& name,
                              sysfs::HeldFiles& held) {
  const sysfs::Dir dir(path, &held);
  Watchdog watchdog;
  watchdog.name = ToValidUtf8(name);
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    const sysfs::FilePath file(dir, kAttributes[i].file);
    auto value = sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(file, sysfs::kMissing), file);
    if (!value) return Fail(value.error());
    if (!*value) continue;
    if (IsNumeric(kAttributes[i])) {
      auto number = sysfs::NamingFile(ParseIntAnyBase(**value), file);
      if (!number) return Fail(number.error());
      watchdog.numbers[i] = *number;
    } else {
      // Driver identity strings are free text; one odd byte must not fail
      // the scrape.
      watchdog.texts[i] = ToValidUtf8(**value);
    }
  }
  return watchdog;
}

// Every watchdog in name order, each read or the failure that left it out;
// an error when the class cannot be listed. The files are read through
// those `held` keeps open.
Result<std::vector<Result<Watchdog>>> ReadWatchdogClass(const std::string& sysRoot,
                                                        sysfs::HeldFiles& held) {
  const std::string classDir = sysRoot + "/class/watchdog";
  auto entries = sysfs::ListDir(classDir);
  if (!entries) return Fail(entries.error());
  std::vector<Result<Watchdog>> watchdogs;
  watchdogs.reserve(entries->size());
  for (const std::string& name : *entries) {
    watchdogs.push_back(ReadWatchdog(classDir + "/" + name, name, held));
  }
  return watchdogs;
}

// Gives name, options, identity, state, status, pretimeout_governor. Collect builds the label
// values by the same walk over the table, so the two stay aligned.
std::vector<std::string> InfoLabelNames() {
  std::vector<std::string> names{"name"};
  for (const WatchdogAttribute& attribute : kAttributes) {
    if (!IsNumeric(attribute)) names.emplace_back(attribute.file);
  }
  return names;
}

}  // namespace

WatchdogCollector::WatchdogCollector(std::string sysRoot)
    : fs_(std::move(sysRoot)),
      watchdogInfoDesc_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kWatchdogInfoMetric),
          "Info of /sys/class/watchdog/<watchdog>", InfoLabelNames())) {
  for (std::size_t i = 0; i < kAttributes.size(); ++i) {
    if (!IsNumeric(kAttributes[i])) continue;
    numericDescs_[i] = metrics::MetricDescriptor::New(
        metrics::MetricKind::Gauge, std::string(kAttributes[i].metric),
        "Value of /sys/class/watchdog/<watchdog>/" + std::string(kAttributes[i].file), {"name"});
  }
}

void WatchdogCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  const auto pass = fs_.Held().BeginPass();
  auto watchdogs = ReadWatchdogClass(fs_.Path(), fs_.Held());
  if (!watchdogs) return sink.DroppedOutput(watchdogs.error());
  for (const Watchdog& watchdog : ServedDevices(std::move(*watchdogs), sink)) {
    std::vector<std::string> infoLabels{watchdog.name};
    for (std::size_t i = 0; i < kAttributes.size(); ++i) {
      if (!IsNumeric(kAttributes[i])) {
        infoLabels.push_back(watchdog.texts[i]);
      } else if (watchdog.numbers[i]) {
        sink.Emit(metrics::Sample::New(numericDescs_[i], static_cast<double>(*watchdog.numbers[i]),
                                       {watchdog.name}));
      }
    }
    sink.Emit(metrics::Sample::New(watchdogInfoDesc_, 1, std::move(infoLabels)));
  }
}

}  // namespace quillmon::collectors
