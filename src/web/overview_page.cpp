/*
 * Turns one gathering of metrics into the overview's HTML page and serves it over HTTP. The
 * handler stamps the reading with host name and time, gathers the samples and passes both on; the
 * renderer indexes the samples and runs a table of section functions in page order. The error list
 * and the sections add their red and amber findings to one shared Findings while they render, so
 * the summary can only be built after them although it stands above them on the page. When no
 * section yields text, a list of the paths looked at takes the place of summary and sections.
 */
#include "web/overview_page.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <ctime>

#include "http/html_escape.h"
#include "util/host_name.h"
#include "web/html_page.h"
#include "web/overview_sections.h"
#include "web/series_index.h"

namespace quillmon::web {
namespace {

// The class names are a contract with the markup: Summary writes "crit", "warn" and "ok",
// ErrorsSection writes "errors", RenderOverview writes "dim" and "reading", so a rename has to
// happen on both sides. The tr:target rule outlines the row that a summary link has jumped to.
constexpr std::string_view kCss = R"(body { font-family: sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 1.5em; }
h3 { font-size: 1em; margin: 1em 0 0.3em; }
.dim { color: #777; font-weight: normal; }
.reading { margin: 0 0 0.4em; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; margin: 0.3em 1.5em 0.8em 0; display: inline-table; vertical-align: top; }
caption { text-align: left; font-style: italic; padding-bottom: 0.2em; }
th, td { border: 1px solid #ddd; padding: 0.2em 0.6em; text-align: left; }
th { background: #f3f3f3; }
td.warn { background: #fff1c2; font-weight: bold; }
td.crit { background: #ffd0d0; color: #900; font-weight: bold; }
tr:target td { outline: 2px solid #36c; }
.errors { background: #ffd0d0; padding: 0.5em 1em; }
.summary { border: 1px solid #ccc; padding: 0.3em 1em; margin-top: 1em; }
.summary h2 { margin-top: 0.5em; }
.summary ul { padding-left: 1.2em; }
.summary li { margin: 0.2em 0; padding: 0 0.4em; }
.summary li.crit { background: #ffd0d0; }
.summary li.warn { background: #fff1c2; }
.summary li.crit a { color: #900; }
.summary li.warn a { color: #5a4500; }
.ok { color: #1a6b1a; }
)";

using SectionFunction = std::string (*)(const SeriesIndex&, Findings&);

// Picks the configured root that a source's path is joined to. NoHardware treats whatever is not
// Sysfs as procfs, so a further value needs its own branch there.
enum class Root { Sysfs, Procfs };

// A collector a section shows and what it reads under its root.
struct Source {
  // Compared as exact text with OverviewSettings::collectors; a different spelling makes the
  // source count as switched off.
  std::string_view collector;
  Root root;
  // Relative, without a leading slash: UnderRoot puts the separator in.
  std::string_view path;
};

// Whether a section appears is up to its render function alone; the other two fields serve the
// page that found no hardware. looksFor goes into the HTML unescaped, so it has to stay plain text
// without markup characters.
struct SectionEntry {
  SectionFunction render;
  std::string_view looksFor;
  // Must hold at least one source, since NoHardware calls front() on it when none of the
  // collectors is enabled.
  std::vector<Source> sources;
};

// The hardware sections in page order.
const std::vector<SectionEntry>& Sections() {
  // Built on the first call and shared by later requests; the language makes that initialisation
  // thread-safe. The string views point at literals, which live as long as the program.
  static const std::vector<SectionEntry> sections = {
      {DmiSection, "DMI identity", {{"dmi", Root::Sysfs, "class/dmi/id"}}},
      {HwmonSection, "hardware monitor chips", {{"hwmon", Root::Sysfs, "class/hwmon"}}},
      {ThermalSection,
       "thermal zones and cooling devices",
       {{"thermal_zone", Root::Sysfs, "class/thermal"}}},
      {PowerSupplySection, "power supplies", {{"power_supply", Root::Sysfs, "class/power_supply"}}},
      {MdSection, "RAID arrays", {{"mdadm", Root::Procfs, "mdstat"}}},
      {EdacSection, "memory controllers (EDAC)", {{"edac", Root::Sysfs, "devices/system/edac/mc"}}},
      {DimmSection,
       "memory slots",
       {{"memory_device", Root::Sysfs, "firmware/dmi/entries"},
        {"edac", Root::Sysfs, "devices/system/edac/mc"}}},
      {NvmeSection, "NVMe controllers", {{"nvme", Root::Sysfs, "class/nvme"}}},
      {NvmeHealthSection, "NVMe drive health", {{"nvme_health", Root::Sysfs, "class/nvme"}}},
      {GpuSection, "GPUs", {{"drm", Root::Sysfs, "class/drm"}}},
      {WatchdogSection, "watchdogs", {{"watchdog", Root::Sysfs, "class/watchdog"}}},
      {PcieSection, "PCIe links", {{"pcie", Root::Sysfs, "bus/pci/devices"}}},
      {CpuThrottleSection,
       "CPU throttling and frequencies",
       {{"thermal_throttle", Root::Sysfs, "devices/system/cpu"},
        {"cpufreq", Root::Sysfs, "devices/system/cpu"}}},
  };
  return sections;
}

// "/host/sys" and "class/hwmon" as "/host/sys/class/hwmon".
std::string UnderRoot(std::string_view root, std::string_view path) {
  while (root.size() > 1 && root.ends_with('/')) root.remove_suffix(1);
  // After the trimming only the root "/" itself still ends in a slash, so "/" and "mdstat" give
  // "/mdstat" while "/host/sys//" and "class/hwmon" give "/host/sys/class/hwmon".
  return fmt::format("{}{}{}", root, root.ends_with('/') ? "" : "/", path);
}

// What the page looked at when it found no hardware: each section's
// classes, with the collector that reads them, and the roots.
std::string NoHardware(const OverviewSettings& settings) {
  const auto enabled = [&](std::string_view collector) {
    return std::ranges::find(settings.collectors, collector) != settings.collectors.end();
  };
  std::string looked;
  std::vector<std::string> off;
  for (const SectionEntry& section : Sections()) {
    std::vector<std::string> read;
    for (const Source& source : section.sources) {
      // A section with two sources lists only the paths of enabled collectors.
      if (!enabled(source.collector)) continue;
      const std::string& root =
          source.root == Root::Sysfs ? settings.sysfsRoot : settings.procfsRoot;
      read.push_back(fmt::format("<code>{}</code> ({})",
                                 http::HtmlText(UnderRoot(root, source.path)), source.collector));
    }
    // A section counts as off only if none of its collectors is enabled, and is then named with
    // the first one. With "memory_device" off and "edac" on, the memory slots still stand in the
    // upper list, with the edac path alone.
    if (read.empty()) {
      off.push_back(fmt::format("{} ({})", section.looksFor, section.sources.front().collector));
    } else {
      looked += fmt::format("<li>{}: {}</li>\n", section.looksFor, fmt::join(read, ", "));
    }
  }
  std::string html = fmt::format(
      "<div class=\"none\">\n<p>No hardware found. The overview read under the sysfs root "
      "<code>{}</code> and the procfs root <code>{}</code>, and looked for:</p>\n<ul>\n{}</ul>\n",
      http::HtmlText(settings.sysfsRoot), http::HtmlText(settings.procfsRoot), looked);
  if (!off.empty()) {
    html +=
        fmt::format("<p>Not looked for, their collectors are off: {}.</p>\n", fmt::join(off, ", "));
  }
  return html + "</div>\n";
}

// Adds a single critical finding however many errors there are. Its anchor "errors" has to equal
// the id given to Section below, or the summary's link leads nowhere.
std::string ErrorsSection(const metrics::Gathering& gathering, Findings& findings) {
  if (gathering.errors.empty()) return "";
  findings.Add({Mark::Critical, "errors",
                fmt::format("Collection errors: {} of the samples failed their checks",
                            gathering.errors.size())});
  std::string body =
      "<div class=\"errors\">\n<p>Some samples failed their checks; the metrics page answers "
      "500 until they pass:</p>\n<ul>\n";
  for (const auto& error : gathering.errors) {
    // Escaped here because Section escapes its heading but takes the body as finished HTML.
    body += fmt::format("<li>{}</li>\n", http::HtmlText(error.Message()));
  }
  body += "</ul>\n</div>\n";
  return Section("errors", "Collection errors", body);
}

// Every red finding, then every amber one, each in page order, linking to
// its row.
std::string Summary(const Findings& findings) {
  std::vector<Finding> sorted = findings.All();
  // Sorts by the enum's number, which relies on Critical being greater than Warning. The sort is
  // stable so that equal marks keep the order in which they were added: amber A, red B, amber C
  // becomes B, A, C.
  std::ranges::stable_sort(sorted, std::ranges::greater(),
                           [](const Finding& f) { return static_cast<int>(f.mark); });
  if (sorted.empty()) {
    return "<div class=\"summary\" id=\"problems\">\n<p class=\"ok\">No problems: nothing is "
           "marked red or amber.</p>\n</div>\n";
  }
  // Amber is whatever remains after the red ones: five findings with two critical read "2 red, 3
  // amber".
  const auto red = std::ranges::count(sorted, Mark::Critical, &Finding::mark);
  std::string items;
  for (const Finding& finding : sorted) {
    // The html field is inserted as it is, so its text must be escaped before the finding is
    // added.
    items +=
        fmt::format("<li class=\"{}\"><a href=\"#{}\">{}</a></li>\n",
                    finding.mark == Mark::Critical ? "crit" : "warn", finding.anchor, finding.html);
  }
  return fmt::format(
      "<div class=\"summary\" id=\"problems\">\n<h2>Problems</h2>\n<p>{} red, {} amber:</p>\n"
      "<ul>\n{}</ul>\n</div>\n",
      red, static_cast<long>(sorted.size()) - red, items);
}

// The time of a reading in UTC, a fleet's hosts compared in one zone: for
// people ("2027-01-04 09:25:16 UTC") and for the <time> element
// ("2027-01-04T09:25:16Z").
struct ReadingTime {
  std::string text;
  std::string datetime;
};

ReadingTime FormatReadingTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // gmtime_r fills this local struct; gmtime would use static storage that concurrent requests
  // could overwrite.
  std::tm t{};
  gmtime_r(&seconds, &t);
  // tm_year counts from 1900 and tm_mon from 0, so 127 and 0 give "2027-01".
  const std::string date =
      fmt::format("{:04d}-{:02d}-{:02d}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  const std::string clock = fmt::format("{:02d}:{:02d}:{:02d}", t.tm_hour, t.tm_min, t.tm_sec);
  return {date + " " + clock + " UTC", date + "T" + clock + "Z"};
}

}  // namespace

std::string RenderOverview(const metrics::Gathering& gathering, const OverviewSettings& settings,
                           const OverviewReading& reading) {
  const SeriesIndex index(gathering);
  Findings findings;
  // Runs before the sections so that its finding comes first among the red ones.
  const std::string errors = ErrorsSection(gathering, findings);
  std::string sections;
  // The table's order sets both the place on the page and the order of equally marked findings. An
  // empty result leaves no trace in the text.
  for (const SectionEntry& section : Sections()) sections += section.render(index, findings);
  // Escaped once here and then used in both the heading and the title; escaping it again would
  // show the entities as text.
  const std::string host =
      reading.hostname.empty() ? "unknown host" : http::HtmlText(reading.hostname);
  const std::string what = http::HtmlText(settings.name) + " hardware overview";
  const ReadingTime readAt = FormatReadingTime(reading.time);
  const std::string header = fmt::format(
      "<h1>{} <span class=\"dim\">&ndash; {}</span></h1>\n<p class=\"reading\">Read at <time "
      "datetime=\"{}\">{}</time></p>\n<nav><a href=\"/\">Home</a></nav>\n",
      host, what, readAt.datetime, readAt.text);
  // Summary must be called after everything above has added its findings. A page without hardware
  // still lists the collection errors but carries no summary.
  const std::string body =
      sections.empty() ? errors + NoHardware(settings) : Summary(findings) + errors + sections;
  return HtmlPage(host + " &ndash; " + what, kCss, header + body);
}

http::HandlerFunc OverviewHandler(std::shared_ptr<const metrics::Registry> registry,
                                  OverviewSettings settings) {
  // The lambda owns the settings and shares the registry, so both outlive this call for as long as
  // the handler exists.
  return [registry = std::move(registry), settings = std::move(settings)](http::Request& request) {
    // The name is read at each reading: a host renamed since start-up shows
    // its new name.
    const OverviewReading reading{HostName(), std::chrono::system_clock::now()};
    // The page is complete before the response is touched, so an exception while gathering or
    // rendering leaves no half-written answer.
    std::string page = RenderOverview(metrics::Gather(*registry), settings, reading);
    request.writer.SetHeader("Content-Type", "text/html; charset=utf-8");
    // The page runs no script and loads nothing but its icon: the browser
    // is told so, which also holds should kernel text ever slip through.
    request.writer.SetHeader("Content-Security-Policy",
                             "default-src 'none'; style-src 'unsafe-inline'; img-src 'self'");
    request.writer.WriteHeader(200);
    request.writer.Write(std::move(page));
  };
}

}  // namespace quillmon::web
