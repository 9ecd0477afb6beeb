/*
 * Turns the EDAC counters below the sysfs root into counter samples, with labels taken from the
 * directory paths. Collect walks the controllers; collectController emits a controller's own four
 * counts and then hands its directory to collectRows, and both send each file through emitCount,
 * which reads, parses and emits it. A false from emitCount travels back up to Collect and stops
 * the scrape there. The members are set in the constructor and not changed afterwards.
 */
#include "collectors/edac_collector.h"

#include <fmt/format.h>

#include <string_view>

#include "collectors/sysfs.h"
#include "util/number_parse.h"

namespace quillmon::collectors {
namespace {

constexpr std::string_view kControllerPrefix = "devices/system/edac/mc/mc";

// The result is a view into text, empty when the first character is no digit: "12/csrow3" gives
// "12".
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
  const std::size_t at = path.rfind(kControllerPrefix);
  // Without this check, npos plus the prefix's 25 characters would wrap round to offset 24, which
  // has nothing to do with a match.
  if (at == std::string_view::npos) return {};
  return std::string(LeadingDigits(path.substr(at + kControllerPrefix.size())));
}

std::string EdacCsrowNumber(std::string_view path) {
  constexpr std::string_view kRow = "/csrow";
  // Tries the prefix matches from last to first, as the last one may have no csrow after it.
  // Searching from end - 1 keeps each search before the previous match, and a match at 0 ends the
  // loop before end - 1 can wrap.
  for (std::size_t end = path.size(); end != 0;) {
    const std::size_t at = path.rfind(kControllerPrefix, end - 1);
    if (at == std::string_view::npos) break;
    std::string_view rest = path.substr(at + kControllerPrefix.size());
    // For .../mc/mc0/csrow3, rest goes from "0/csrow3" to "/csrow3", and "3" is returned.
    rest.remove_prefix(LeadingDigits(rest).size());
    if (rest.starts_with(kRow)) return std::string(LeadingDigits(rest.substr(kRow.size())));
    end = at;
  }
  return {};
}

Result<std::uint64_t> ReadEdacCounter(const sysfs::FilePath& path) {
  auto content = sysfs::ReadWholeAttribute(path);
  if (!content) return Fail(content.error());
  // text views the string held by content, so content must live until the parse is done.
  std::string_view text = *content;
  // The kernel ends each counter with a newline; a value written without one
  // keeps all its digits.
  if (text.ends_with('\n')) text.remove_suffix(1);
  auto value = ParseDecimalUint(text);
  if (!value)
    return Fail(value.error().Wrap(fmt::format("failed to parse uint from {}", path.Joined())));
  return *value;
}

// The label names stand in the order in which the emitCount calls pass their values: controller
// first, then csrow.
EdacCollector::EdacCollector(std::string sysRoot)
    : sysRoot_(std::move(sysRoot)),
      ceCount_(metrics::MetricDescriptor::New("node_edac_correctable_errors_total",
                                              "Total correctable memory errors.", {"controller"})),
      ueCount_(metrics::MetricDescriptor::New("node_edac_uncorrectable_errors_total",
                                              "Total uncorrectable memory errors.",
                                              {"controller"})),
      csRowCECount_(metrics::MetricDescriptor::New(
          "node_edac_csrow_correctable_errors_total",
          "Total correctable memory errors for this csrow.", {"controller", "csrow"})),
      csRowUECount_(metrics::MetricDescriptor::New(
          "node_edac_csrow_uncorrectable_errors_total",
          "Total uncorrectable memory errors for this csrow.", {"controller", "csrow"})) {}

void EdacCollector::Collect(metrics::SampleSink& sink) {
  // A class that cannot be listed counts as empty.
  for (const std::string& path :
       sysfs::EntriesStartingWith(sysRoot_ + "/devices/system/edac/mc", "mc", true)) {
    if (!collectController(path, sink)) {
      // emitCount passes up only false, so the message names the controller and not the file.
      sink.DroppedOutput(Error("failed to read the EDAC controller " + path));
      return;
    }
  }
}

bool EdacCollector::collectController(const std::string& path, metrics::SampleSink& sink) const {
  const std::string controller = EdacControllerNumber(path);
  const sysfs::Dir dir(path);
  // The && chain fixes the order of the samples and stops at the first false, so later files are
  // not read. The noinfo counts go out under the per-row metrics with csrow "unknown", beside the
  // numbered rows from collectRows.
  return emitCount({dir, "ce_count"}, ceCount_, {controller}, sink) &&
         emitCount({dir, "ce_noinfo_count"}, csRowCECount_, {controller, "unknown"}, sink) &&
         emitCount({dir, "ue_count"}, ueCount_, {controller}, sink) &&
         emitCount({dir, "ue_noinfo_count"}, csRowUECount_, {controller, "unknown"}, sink) &&
         collectRows(dir, controller, sink);
}

bool EdacCollector::collectRows(const sysfs::Dir& controllerDir, const std::string& controller,
                                metrics::SampleSink& sink) const {
  std::string file;  // "csrow<N>/<count>", opened relative to the controller's directory
  for (const std::string& row : sysfs::EntriesStartingWith(controllerDir, "csrow", true)) {
    const std::string number = EdacCsrowNumber(row);
    // Cutting the controller directory's path and one slash leaves the entry name, "csrow3" for
    // .../mc/mc0/csrow3.
    const std::string_view rowName = std::string_view(row).substr(controllerDir.Path().size() + 1);
    file.assign(rowName).append("/ce_count");
    // c_str() points into file, which the next assign overwrites; emitCount has finished reading
    // by the time it returns.
    if (!emitCount({controllerDir, file.c_str()}, csRowCECount_, {controller, number}, sink)) {
      return false;
    }
    file.assign(rowName).append("/ue_count");
    if (!emitCount({controllerDir, file.c_str()}, csRowUECount_, {controller, number}, sink)) {
      return false;
    }
  }
  return true;
}

bool EdacCollector::emitCount(const sysfs::FilePath& file, const metrics::DescriptorPtr& desc,
                              std::initializer_list<std::string_view> labelValues,
                              metrics::SampleSink& sink) const {
  const auto count = ReadEdacCounter(file);
  if (!count) return false;
  // The sample value is a double, so a count above 2^53 may be rounded.
  sink.Emit(metrics::Sample::New(desc, metrics::MetricKind::Counter, static_cast<double>(*count),
                                 labelValues));
  return true;
}

std::shared_ptr<EdacCollector> NewEdacCollector(std::string sysRoot) {
  return std::make_shared<EdacCollector>(std::move(sysRoot));
}

}  // namespace quillmon::collectors
