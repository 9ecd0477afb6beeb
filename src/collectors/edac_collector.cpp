/*
 * Serves the memory error counters that the kernel's EDAC directories hold per controller, per
 * csrow and per DIMM. Collect makes two rounds over the same controller list: readController
 * gathers the counts of a controller and its csrows, then the DIMMs are read and passed to
 * emitDimm. Counts are collected first and emitted later, so a controller that fails halfway
 * leaves no partial samples. The label numbers are cut out of the directory paths by the two path
 * functions.
 */
#include "collectors/edac_collector.h"

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "collectors/device_failures.h"
#include "collectors/sysfs.h"
#include "util/number_parse.h"

namespace quillmon::collectors {
namespace {

// Ends in the "mc" of the controller's own directory name, so what follows a match starts with the
// controller number.
constexpr std::string_view kControllerPrefix = "devices/system/edac/mc/mc";

// Every DIMM series carries these: the kernel's name of the DIMM and the
// label and location that say where it sits.
const std::vector<std::string> kDimmLabels = {"controller", "dimm", "label", "location"};

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

// Returns a view into the given text, empty when it does not start with a digit: "0/csrow3" gives
// "0". The caller's text must outlive the result.
std::string_view LeadingDigits(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  return text.substr(0, n);
}

}  // namespace

// Both scan for the last place in the path where the layout fits (the sysfs
// root may hold the same words), byte-wise, without a regular expression:
// this runs for every controller and csrow of every scrape.
std::string EdacControllerNumber(std::string_view path) {
  // For "/sys/devices/system/edac/mc/mc1" the match ends just before "1", which is the result. A
  // path without the prefix gives an empty string, not an error.
  const std::size_t at = path.rfind(kControllerPrefix);
  if (at == std::string_view::npos) return {};
  return std::string(LeadingDigits(path.substr(at + kControllerPrefix.size())));
}

// Tries the matches of the prefix from right to left until one is followed by digits and "/csrow".
// In "/sys/devices/system/edac/mc/mc0/csrow3" the rest is "0/csrow3"; dropping the "0" leaves
// "/csrow3", and the result is "3". When no match fits, the result is empty.
std::string EdacCsrowNumber(std::string_view path) {
  constexpr std::string_view kRow = "/csrow";
  for (std::size_t end = path.size(); end != 0;) {
    const std::size_t at = path.rfind(kControllerPrefix, end - 1);
    if (at == std::string_view::npos) break;
    std::string_view rest = path.substr(at + kControllerPrefix.size());
    rest.remove_prefix(LeadingDigits(rest).size());
    if (rest.starts_with(kRow)) return std::string(LeadingDigits(rest.substr(kRow.size())));
    // The next search must start before this match, or it would be found again and the loop would
    // not end. A match at position 0 sets end to 0, which stops the loop.
    end = at;
  }
  return {};
}

// Reads one counter strictly: "12\n" gives 12, while other text after the digits is a parse
// failure. A read error is passed on unchanged, so that addCount can still recognise a missing
// file by it.
Result<std::uint64_t> ReadEdacCounter(const sysfs::FilePath& path) {
  auto content = sysfs::ReadWholeAttribute(path);
  if (!content) return Fail(content.error());
  std::string_view text = *content;
  // The kernel ends each counter with a newline; a value written without one
  // keeps all its digits.
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto value = ParseDecimalUint(text);
  if (!value)
    return Fail(value.error().Wrap(fmt::format("failed to parse uint from {}", path.Joined())));
  return *value;
}

// The label lists here fix the order of the values: readController passes the controller before
// the csrow, and emitDimm follows kDimmLabels.
EdacCollector::EdacCollector(std::string sysRoot)
    : fs_(std::move(sysRoot)),
      ceCount_(metrics::MetricDescriptor::New(metrics::MetricKind::Counter,
                                              std::string(kEdacCorrectableErrorsTotalMetric),
                                              "Total correctable memory errors.", {"controller"})),
      ueCount_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kEdacUncorrectableErrorsTotalMetric),
          "Total uncorrectable memory errors.", {"controller"})),
      csRowCECount_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kEdacCsrowCorrectableErrorsTotalMetric),
          "Total correctable memory errors for this csrow.", {"controller", "csrow"})),
      csRowUECount_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kEdacCsrowUncorrectableErrorsTotalMetric),
          "Total uncorrectable memory errors for this csrow.", {"controller", "csrow"})),
      dimmCECount_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kEdacDimmCorrectableErrorsTotalMetric),
          "Total correctable memory errors for this DIMM or rank.", kDimmLabels)),
      dimmUECount_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Counter, std::string(kEdacDimmUncorrectableErrorsTotalMetric),
          "Total uncorrectable memory errors for this DIMM or rank.", kDimmLabels)),
      dimmInfo_(metrics::MetricDescriptor::New(
          metrics::MetricKind::Gauge, std::string(kEdacDimmInfoMetric),
          "A metric with a constant '1' value labeled by the memory type, DRAM device type and "
          "error detection and correction mode of this DIMM or rank.",
          {"controller", "dimm", "label", "location", "mem_type", "dev_type", "edac_mode"})),
      dimmSize_(metrics::MetricDescriptor::New(metrics::MetricKind::Gauge,
                                               std::string(kEdacDimmSizeBytesMetric),
                                               "Size of this DIMM or rank in bytes.",
                                               kDimmLabels)) {}

void EdacCollector::Collect(metrics::SampleSink& sink) {
  if (!fs_.Found()) return;
  const auto pass = fs_.Held().BeginPass();
  // A class that cannot be listed counts as empty.
  const std::vector<std::string> controllers =
      sysfs::EntriesStartingWith(fs_.Path() + "/devices/system/edac/mc", "mc", true);
  // One result per controller: a failed counter file costs that controller its own and its csrow
  // counts, while the other controllers are still served.
  std::vector<Result<std::vector<Count>>> read;
  read.reserve(controllers.size());
  for (const std::string& path : controllers) read.push_back(readController(path));
  for (const std::vector<Count>& counts : ServedDevices(std::move(read), sink)) {
    for (const Count& count : counts) {
      sink.Emit(metrics::Sample::New(*count.desc, static_cast<double>(count.value), count.labels));
    }
  }
  // The DIMMs come after every controller's own counters, each its own
  // unit of failure.
  std::vector<Result<EdacDimm>> dimms;
  // Goes through the full controller list again, including those whose counters failed above, so
  // their DIMMs are still served.
  for (const std::string& path : controllers) {
    const std::string controller = EdacControllerNumber(path);
    for (const std::string& dimm : EdacDimmDirs(path)) {
      dimms.push_back(ReadEdacDimm(dimm, controller, &fs_.Held()));
    }
  }
  for (const EdacDimm& dimm : ServedDevices(std::move(dimms), sink)) emitDimm(dimm, sink);
}

void EdacCollector::emitDimm(const EdacDimm& dimm, metrics::SampleSink& sink) const {
  // Views into dimm, not copies, in the order of kDimmLabels; they hold for this call because dimm
  // outlives it.
  const std::initializer_list<std::string_view> labels = {dimm.controller, dimm.name, dimm.label,
                                                          dimm.location};
  const std::pair<const metrics::DescriptorPtr&, const std::optional<std::uint64_t>&> counts[] = {
      {dimmCECount_, dimm.correctable},
      {dimmUECount_, dimm.uncorrectable},
  };
  for (const auto& [desc, count] : counts) {
    // A counter without a value gives no sample, whereas one that reads 0 is emitted as 0.
    if (count) {
      sink.Emit(metrics::Sample::New(desc, static_cast<double>(*count), labels));
    }
  }
  // Emitted for each DIMM that was read, even when its counters and size are absent.
  sink.Emit(metrics::Sample::New(dimmInfo_, 1,
                                 {dimm.controller, dimm.name, dimm.label, dimm.location,
                                  dimm.memType, dimm.devType, dimm.edacMode}));
  // The kernel's figure is in MiB: 16384 becomes 16384 * 1048576 = 17179869184 bytes.
  if (dimm.sizeMiB) {
    sink.Emit(metrics::Sample::New(dimmSize_, static_cast<double>(*dimm.sizeMiB) * kBytesPerMiB, labels));
  }
}

Result<std::vector<EdacCollector::Count>> EdacCollector::readController(
    const std::string& path) const {
  const std::string controller = EdacControllerNumber(path);
  const sysfs::Dir dir(path, &fs_.Held());
  std::vector<Count> counts;
  // The descriptor must stay a reference: addCount stores its address in the Count, and that has
  // to be the address of the collector's member. A copy in this local table would be gone when
  // Collect reads the counts.
  const struct {
    const char* file;
    const metrics::DescriptorPtr& desc;
    std::vector<std::string> labels;
  } controllerCounts[] = {
      {"ce_count", ceCount_, {controller}},
      {"ce_noinfo_count", csRowCECount_, {controller, "unknown"}},
      {"ue_count", ueCount_, {controller}},
      {"ue_noinfo_count", csRowUECount_, {controller, "unknown"}},
  };
  for (const auto& [file, desc, labels] : controllerCounts) {
    if (auto added = addCount({dir, file}, desc, labels, counts); !added)
      return Fail(added.error());
  }
  std::string file;  // "csrow<N>/<count>", opened relative to the controller's directory
  for (const std::string& row : sysfs::EntriesStartingWith(dir, "csrow", true)) {
    const std::string number = EdacCsrowNumber(row);
    // Cuts the controller's directory and the slash after it from the full path: ".../mc0/csrow2"
    // leaves "csrow2", and the file becomes "csrow2/ce_count".
    const std::string_view rowName = std::string_view(row).substr(dir.Path().size() + 1);
    file.assign(rowName).append("/ce_count");
    if (auto added = addCount({dir, file.c_str()}, csRowCECount_, {controller, number}, counts);
        !added) {
      return Fail(added.error());
    }
    // The buffer is refilled for the second file, so the pointer from the earlier c_str() must no
    // longer be in use by now.
    file.assign(rowName).append("/ue_count");
    if (auto added = addCount({dir, file.c_str()}, csRowUECount_, {controller, number}, counts);
        !added) {
      return Fail(added.error());
    }
  }
  return counts;
}

// Appends at most one entry to counts: a missing file adds none and still succeeds, another
// failure is returned to readController. The entry keeps the address of desc, so desc must outlive
// counts.
Result<void> EdacCollector::addCount(const sysfs::FilePath& file,
                                     const metrics::DescriptorPtr& desc,
                                     std::vector<std::string> labels,
                                     std::vector<Count>& counts) const {
  // A counter the driver does not offer is absent, not a failure.
  const auto count = sysfs::Optional(ReadEdacCounter(file), sysfs::kMissing);
  if (!count) return Fail(count.error());
  if (*count) counts.push_back({&desc, std::move(labels), **count});
  return Ok();
}

}  // namespace quillmon::collectors
