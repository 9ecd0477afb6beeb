#include "web/overview_page.h"

#include <fmt/format.h>

#include "http/html_escape.h"
#include "web/html_page.h"
#include "web/overview_sections.h"
#include "web/series_index.h"

namespace quillmon::web {
namespace {

constexpr std::string_view kCss = R"(body { font-family: sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.2em; border-bottom: 1px solid #ccc; margin-top: 1.5em; }
h3 { font-size: 1em; margin: 1em 0 0.3em; }
.dim { color: #777; font-weight: normal; }
nav a { margin-right: 1em; }
table { border-collapse: collapse; margin: 0.3em 1.5em 0.8em 0; display: inline-table; vertical-align: top; }
caption { text-align: left; font-style: italic; padding-bottom: 0.2em; }
th, td { border: 1px solid #ddd; padding: 0.2em 0.6em; text-align: left; }
th { background: #f3f3f3; }
td.warn { background: #fff1c2; font-weight: bold; }
td.crit { background: #ffd0d0; color: #900; font-weight: bold; }
.errors { background: #ffd0d0; padding: 0.5em 1em; }
)";

std::string ErrorsSection(const metrics::Gathering& gathering) {
  if (gathering.errors.empty()) return "";
  std::string body =
      "<div class=\"errors\">\n<p>Some samples failed their checks; the metrics page answers "
      "500 until they pass:</p>\n<ul>\n";
  for (const auto& error : gathering.errors) {
    body += fmt::format("<li>{}</li>\n", http::HtmlText(error.Message()));
  }
  body += "</ul>\n</div>\n";
  return Section("errors", "Collection errors", body);
}

}  // namespace

std::string RenderOverview(const metrics::Gathering& gathering, std::string_view name) {
  const SeriesIndex index(gathering);
  std::string sections = ErrorsSection(gathering);
  for (const auto section :
       {DmiSection, HwmonSection, ThermalSection, PowerSupplySection, MdSection, EdacSection,
        DimmSection, NvmeSection, NvmeHealthSection, GpuSection, WatchdogSection, PcieSection,
        CpuThrottleSection}) {
    sections += section(index);
  }
  if (sections.empty()) sections = "<p>No hardware found.</p>\n";
  const std::string title = http::HtmlText(name) + " &ndash; hardware overview";
  return HtmlPage(
      title, kCss,
      fmt::format("<h1>{}</h1>\n<nav><a href=\"/\">Home</a></nav>\n{}", title, sections));
}

http::HandlerFunc OverviewHandler(std::shared_ptr<const metrics::Registry> registry,
                                  std::string name) {
  return [registry = std::move(registry), name = std::move(name)](http::Request& request) {
    std::string page = RenderOverview(metrics::Gather(*registry), name);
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
