#include "collectors/dmi_collector.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "collectors/sysfs.h"
#include "util/utf8.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kInfoHelp =
    "A metric with a constant '1' value labeled by bios_date, bios_release, bios_vendor, "
    "bios_version, board_asset_tag, board_name, board_serial, board_vendor, board_version, "
    "chassis_asset_tag, chassis_serial, chassis_vendor, chassis_version, product_family, "
    "product_name, product_serial, product_sku, product_uuid, product_version, system_vendor if "
    "provided by DMI.";

struct DmiAttribute {
  std::string_view file;
  std::string_view label;
};

// Every other file of the directory (chassis_type among them) is read but
// becomes no label.
constexpr std::array<DmiAttribute, 20> kAttributes = {{
    {"bios_date", "bios_date"},
    {"bios_release", "bios_release"},
    {"bios_vendor", "bios_vendor"},
    {"bios_version", "bios_version"},
    {"board_asset_tag", "board_asset_tag"},
    {"board_name", "board_name"},
    {"board_serial", "board_serial"},
    {"board_vendor", "board_vendor"},
    {"board_version", "board_version"},
    {"chassis_asset_tag", "chassis_asset_tag"},
    {"chassis_serial", "chassis_serial"},
    {"chassis_vendor", "chassis_vendor"},
    {"chassis_version", "chassis_version"},
    {"product_family", "product_family"},
    {"product_name", "product_name"},
    {"product_serial", "product_serial"},
    {"product_sku", "product_sku"},
    {"product_uuid", "product_uuid"},
    {"product_version", "product_version"},
    {"sys_vendor", "system_vendor"},
}};

std::string_view LabelFor(std::string_view file) {
  for (const DmiAttribute& attribute : kAttributes) {
    if (attribute.file == file) return attribute.label;
  }
  return {};
}

}  // namespace

// Reads every attribute of class/dmi/id. Serial numbers and the UUID are
// often readable by root only: a refused read leaves that label out, and so
// does a file that vanished. Any other failure fails the whole reading, with
// the file and its errno. A host without the directory has no DMI: an
// empty reading.
Result<DMICollector::Info> DMICollector::readInfo() {
  if (!fs_.Found()) return Info{};
  const std::string dir = fs_.Path() + "/class/dmi/id";
  auto entries = sysfs::ListDirEntries(dir);
  if (!entries) {
    if (sysfs::IsAbsent(entries.error(), sysfs::kMissing)) return Info{};
    return Fail(entries.error());
  }
  Info info;
  for (const auto& [name, type] : *entries) {
    if (name == "modalias" || name == "uevent") continue;
    if (type != sysfs::EntryType::Regular) continue;
    const std::string path = dir + "/" + name;
    auto value =
        sysfs::NamingFile(sysfs::ReadOptionalAttributeOnce(path, sysfs::kMissingOrForbidden), path);
    if (!value) return Fail(value.error());
    const std::string_view label = LabelFor(name);
    if (!*value || label.empty()) continue;
    info.labels.emplace_back(label);
    info.values.push_back(ToValidUtf8(**value));
  }
  if (!info.values.empty()) {
    info.infoDesc =
        metrics::MetricDescriptor::New(metrics::MetricKind::Gauge, std::string(kDmiInfoMetric),
                                       std::string(kInfoHelp), info.labels);
  }
  return info;
}

void DMICollector::emitInfo(const Info& info, metrics::SampleSink& sink) {
  if (!info.infoDesc) return;
  sink.Emit(metrics::Sample::New(info.infoDesc, 1, info.values));
}

DMICollector::DMICollector(std::string sysRoot)
    : fs_(std::move(sysRoot)), info_(readInfo().value_or(Info{})) {}

void DMICollector::Collect(metrics::SampleSink& sink) {
  if (info_.infoDesc) {
    emitInfo(info_, sink);
    return;
  }
  // The reading at start-up found nothing (or failed). This scrape reads
  // for itself and keeps nothing, so overlapping scrapes share no state.
  const auto info = readInfo();
  if (!info) return sink.DroppedOutput(info.error());
  emitInfo(*info, sink);
}

}  // namespace quillmon::collectors
