/*
 * Reads the attribute files of each power supply in sysfs and emits them as gauges, plus one
 * information sample per supply. Collect begins a pass over the held files, has readPowerSupplies
 * list, filter and read the supplies through the reader pool, and turns the results into samples.
 * ReadPowerSupply sorts attributes by two name tables into text, which becomes labels, and
 * numbers, which become values. kProperties ties each number to its metric and divisor, and
 * propertyDescs_ must keep the same order. A failed listing drops the whole output, while a failed
 * supply is one failed entry among the results.
 */
#include "collectors/power_supply_collector.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/go_quote.h"
#include "util/number_parse.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

// Kept sorted: looked up by binary search.
constexpr std::array<std::string_view, 11> kTextAttributes = {
    "capacity_level", "charge_type", "health",     "manufacturer", "model_name", "scope",
    "serial_number",  "status",      "technology", "type",         "usb_type",
};

// Kept sorted. The *_avg attributes are read and parsed, so their failures
// count, but no sample reports them.
constexpr std::array<std::string_view, 56> kNumericAttributes = {
    "authentic",
    "calibrate",
    "capacity",
    "capacity_alert_max",
    "capacity_alert_min",
    "charge_avg",
    "charge_control_limit",
    "charge_control_limit_max",
    "charge_counter",
    "charge_empty",
    "charge_empty_design",
    "charge_full",
    "charge_full_design",
    "charge_now",
    "charge_term_current",
    "constant_charge_current",
    "constant_charge_current_max",
    "constant_charge_voltage",
    "constant_charge_voltage_max",
    "current_avg",
    "current_boot",
    "current_max",
    "current_now",
    "cycle_count",
    "energy_avg",
    "energy_empty",
    "energy_empty_design",
    "energy_full",
    "energy_full_design",
    "energy_now",
    "input_current_limit",
    "online",
    "power_avg",
    "power_now",
    "precharge_current",
    "present",
    "temp",
    "temp_alert_max",
    "temp_alert_min",
    "temp_ambient",
    "temp_ambient_max",
    "temp_ambient_min",
    "temp_max",
    "temp_min",
    "time_to_empty_avg",
    "time_to_empty_now",
    "time_to_full_avg",
    "time_to_full_now",
    "voltage_avg",
    "voltage_boot",
    "voltage_max",
    "voltage_max_design",
    "voltage_min",
    "voltage_min_design",
    "voltage_now",
    "voltage_ocv",
};

// A binary search over unsorted names would miss some of them without any error, so a name added
// in the wrong place stops the build instead.
static_assert(std::ranges::is_sorted(kTextAttributes));
static_assert(std::ranges::is_sorted(kNumericAttributes));

// Ties one metric to the attribute file that feeds it. The two names can differ: energy_now is
// reported as energy_watthour. `file` must also be listed in kNumericAttributes, or its number is
// never stored and the metric never appears.
struct Property {
  std::string_view name;  // after kPowerSupplyMetricPrefix
  std::string_view file;
  double divisor;
};

// The property part of a metric name the overview reads.
constexpr std::string_view PropertyOf(std::string_view metric) {
  // Cuts by length without comparing the text, so `metric` must begin with the prefix. kProperties
  // is built at compile time, so a name shorter than the prefix fails the build.
  return metric.substr(kPowerSupplyMetricPrefix.size());
}

// Dividing by 1 lets Collect treat all properties alike, with no separate case for values that
// need no scaling.
constexpr double kAsRead = 1;
constexpr double kMicro = 1000000;  // microunits to units
constexpr double kTenths = 10;      // tenths of a degree Celsius

// In emission order: values as read, then microunits, then tenths of degrees.
constexpr Property kProperties[] = {
    {"authentic", "authentic", kAsRead},
    {"calibrate", "calibrate", kAsRead},
    {PropertyOf(kPowerSupplyCapacityMetric), "capacity", kAsRead},
    {"capacity_alert_max", "capacity_alert_max", kAsRead},
    {"capacity_alert_min", "capacity_alert_min", kAsRead},
    {"cyclecount", "cycle_count", kAsRead},
    {PropertyOf(kPowerSupplyOnlineMetric), "online", kAsRead},
    {"present", "present", kAsRead},
    {"time_to_empty_seconds", "time_to_empty_now", kAsRead},
    {"time_to_full_seconds", "time_to_full_now", kAsRead},

    {"current_boot", "current_boot", kMicro},
    {"current_max", "current_max", kMicro},
    {"current_ampere", "current_now", kMicro},
    {"energy_empty", "energy_empty", kMicro},
    {"energy_empty_design", "energy_empty_design", kMicro},
    {"energy_full", "energy_full", kMicro},
    {"energy_full_design", "energy_full_design", kMicro},
    {"energy_watthour", "energy_now", kMicro},
    {"voltage_boot", "voltage_boot", kMicro},
    {"voltage_max", "voltage_max", kMicro},
    {"voltage_max_design", "voltage_max_design", kMicro},
    {"voltage_min", "voltage_min", kMicro},
    {"voltage_min_design", "voltage_min_design", kMicro},
    {PropertyOf(kPowerSupplyVoltageVoltMetric), "voltage_now", kMicro},
    {"voltage_ocv", "voltage_ocv", kMicro},
    {"charge_control_limit", "charge_control_limit", kMicro},
    {"charge_control_limit_max", "charge_control_limit_max", kMicro},
    {"charge_counter", "charge_counter", kMicro},
    {"charge_empty", "charge_empty", kMicro},
    {"charge_empty_design", "charge_empty_design", kMicro},
    {"charge_full", "charge_full", kMicro},
    {"charge_full_design", "charge_full_design", kMicro},
    {"charge_ampere", "charge_now", kMicro},
    {"charge_term_current", "charge_term_current", kMicro},
    {"constant_charge_current", "constant_charge_current", kMicro},
    {"constant_charge_current_max", "constant_charge_current_max", kMicro},
    {"constant_charge_voltage", "constant_charge_voltage", kMicro},
    {"constant_charge_voltage_max", "constant_charge_voltage_max", kMicro},
    {"precharge_current", "precharge_current", kMicro},
    {"input_current_limit", "input_current_limit", kMicro},
    {PropertyOf(kPowerSupplyPowerWattMetric), "power_now", kMicro},

    {"temp_celsius", "temp", kTenths},
    {"temp_alert_max_celsius", "temp_alert_max", kTenths},
    {"temp_alert_min_celsius", "temp_alert_min", kTenths},
    {"temp_ambient_celsius", "temp_ambient", kTenths},
    {"temp_ambient_max_celsius", "temp_ambient_max", kTenths},
    {"temp_ambient_min_celsius", "temp_ambient_min", kTenths},
    {"temp_max_celsius", "temp_max", kTenths},
    {"temp_min_celsius", "temp_min", kTenths},
};

// The information sample's labels, in this order, each only when not empty;
// "power_supply" is the supply's name, the others its text attributes.
constexpr std::string_view kInfoLabels[] = {
    "power_supply",  "capacity_level", "charge_type", "health", "manufacturer", "model_name",
    "serial_number", "status",         "technology",  "type",   "usb_type",     "scope",
};

bool IsTextAttribute(std::string_view name) {
  return std::ranges::binary_search(kTextAttributes, name);
}

bool IsNumericAttribute(std::string_view name) {
  return std::ranges::binary_search(kNumericAttributes, name);
}

// Files that vanished, and attributes the driver cannot report right now.
bool IsIgnorable(const Error& error) {
  return sysfs::IsAbsent(error, sysfs::kMissing) ||
         sysfs::ReadFailedWith(error, sysfs::kUnreportable);
}

// Reads every regular file of one supply directory; each read counts, also
// of files whose content is not used. The first file that fails fails the
// supply, and the error names it. The files are read through `held`.
Result<PowerSupply> ReadPowerSupply(std::string path, std::string name, sysfs::HeldFiles& held) {
  const sysfs::Dir dir(std::move(path), &held);
  auto entries = dir.List();
  if (!entries) return Fail(entries.error());
  PowerSupply supply;
  // Only the label is converted to valid UTF-8; the directory is opened under its name as listed.
  supply.name = ToValidUtf8(name);
  for (const sysfs::DirEntry& entry : *entries) {
    // Skips entries such as the "subsystem" link and the "power" directory, which sysfs places
    // beside the attributes.
    if (entry.type != sysfs::EntryType::Regular) continue;
    // Hides the parameter of the same name, which was moved into `dir` above and must not be used
    // again.
    const sysfs::FilePath path(dir, entry.name.c_str());
    auto value = sysfs::ReadAttributeOnce(path);
    if (!value) {
      // Leaves out just this attribute and keeps the supply's others. Any other read error gives
      // up the whole supply, including what was already gathered.
      if (IsIgnorable(value.error())) continue;
      return Fail(
          value.error().Wrap(fmt::format("failed to read file {}", GoQuote(path.Joined()))));
    }
    // The tables share no name, so the order of these two checks does not matter. Text is stored
    // as read and converted to valid UTF-8 only when it becomes a label.
    if (IsTextAttribute(entry.name)) {
      supply.text.emplace(entry.name, std::move(*value));
    } else if (IsNumericAttribute(entry.name)) {
      auto number = ParseIntAnyBase(*value);
      // One numeric attribute that does not parse fails the whole supply, even one that no metric
      // reports.
      if (!number) {
        return Fail(
            number.error().Wrap(fmt::format("failed to parse file {}", GoQuote(path.Joined()))));
      }
      supply.numbers.emplace(entry.name, *number);
    }
  }
  return supply;
}

}  // namespace

DeviceFilter DefaultIgnoredSupplies() {
  // The result is dereferenced unchecked, so kDefaultIgnoredSupplies must stay a pattern that New
  // accepts.
  return *DeviceFilter::New("", kDefaultIgnoredSupplies);
}

// A null `readers` selects the shared pool. The descriptors are built once here and reused by
// every Collect, unlike the information sample's, whose labels vary from supply to supply.
PowerSupplyCollector::PowerSupplyCollector(std::string sysRoot, DeviceFilter ignoredSupplies,
                                           std::shared_ptr<ReaderPool> readers)
    : fs_(std::move(sysRoot)),
      supplies_(std::move(ignoredSupplies)),
      readers_(readers ? std::move(readers) : ReaderPool::Shared()) {
  for (const Property& property : kProperties) {
    // Pushed in table order, because Collect uses one index for both kProperties and
    // propertyDescs_.
    propertyDescs_.push_back(metrics::MetricDescriptor::New(
        metrics::MetricKind::Gauge, fmt::format("{}{}", kPowerSupplyMetricPrefix, property.name),
        fmt::format("{} value of /sys/class/power_supply/<power_supply>.", property.name),
        {"power_supply"}));
  }
}

// Failures come at two levels: the outer result fails when the class directory cannot be listed,
// and each inner one when that supply cannot be read. When fs_ was not found the list is empty and
// there is no error.
Result<std::vector<Result<PowerSupply>>> PowerSupplyCollector::readPowerSupplies() {
  constexpr std::string_view context = "error obtaining power_supply class info";
  if (!fs_.Found()) return std::vector<Result<PowerSupply>>();
  const std::string classDir = fs_.Path() + "/class/power_supply";
  auto names = sysfs::ListDir(classDir);
  if (!names) return Fail(names.error().Wrap(context));

  // Filtering comes before reading, so the files of an ignored supply are not read. The callback
  // below finds its supply by index, so the names must not change after this.
  std::erase_if(*names, [this](const std::string& name) { return !supplies_.Keeps(name); });
  // The callback refers to the local `classDir` and `names`, so it must not be run after this
  // method returns.
  return readers_->ReadEach<Result<PowerSupply>>(names->size(), [&](std::size_t i) {
    return ReadPowerSupply(classDir + "/" + (*names)[i], (*names)[i], fs_.Held());
  });
}

void PowerSupplyCollector::Collect(metrics::SampleSink& sink) {
  // Begun before any file is read, and kept in a named variable so that it lasts until Collect
  // returns; an unnamed temporary would be gone before the reads.
  const auto pass = fs_.Held().BeginPass();
  auto read = readPowerSupplies();
  if (!read) return sink.DroppedOutput(read.error());
  for (const PowerSupply& supply : ServedDevices(std::move(*read), sink)) {
    for (std::size_t i = 0; i < std::size(kProperties); ++i) {
      const auto number = supply.numbers.find(kProperties[i].file);
      // An attribute the supply lacks gives no sample, rather than a zero that would look like a
      // measurement.
      if (number == supply.numbers.end()) continue;
      // A voltage_now of 12000000 becomes 12, and a temp of 305 becomes 30.5.
      pushPowerSupplyMetric(sink, propertyDescs_[i], supply.name,
                            static_cast<double>(number->second) / kProperties[i].divisor);
    }
    pushInfo(sink, supply);
  }
}

// `desc` must have exactly one label, the supply's name, since one label value is passed here.
void PowerSupplyCollector::pushPowerSupplyMetric(metrics::SampleSink& sink,
                                                 const metrics::DescriptorPtr& desc,
                                                 const std::string& supply, double value) const {
  sink.Emit(metrics::Sample::New(desc, value, {supply}));
}

// Fills `names` and `values` in step, so that each value keeps the position of its label. A supply
// BAT0 that has only a status and a type gets the labels power_supply, status and type, in the
// order of kInfoLabels.
void PowerSupplyCollector::pushInfo(metrics::SampleSink& sink, const PowerSupply& supply) const {
  std::vector<std::string> names;
  std::vector<std::string> values;
  for (const std::string_view label : kInfoLabels) {
    std::string_view value;
    if (label == "power_supply") {
      value = supply.name;
    } else if (const auto text = supply.text.find(label); text != supply.text.end()) {
      value = text->second;
    }
    // A missing attribute leaves `value` empty, so it is treated the same as one that is present
    // but blank.
    if (value.empty()) continue;
    names.emplace_back(label);
    values.push_back(ToValidUtf8(value));
  }
  // Each supply gets a descriptor with exactly the labels it has.
  auto desc = metrics::MetricDescriptor::New(
      metrics::MetricKind::Gauge, std::string(kPowerSupplyInfoMetric),
      "info of /sys/class/power_supply/<power_supply>.", std::move(names));
  // The value is a constant 1; the information is in the labels.
  sink.Emit(metrics::Sample::New(std::move(desc), 1, std::move(values)));
}

}  // namespace quillmon::collectors
