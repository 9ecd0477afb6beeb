/*
 * Renders the page to one string when the handler is made; requests then share the finished bytes.
 * A change of links, version or host name therefore shows only through a new handler. The name
 * serves both as the page title and as the main heading.
 */
#include "web/landing_page.h"

#include <fmt/format.h>

#include "http/html_escape.h"
#include "web/html_page.h"

namespace quillmon::web {
namespace {

std::string Render(std::string_view css, std::string_view name,
                   const std::vector<LandingPageLink>& links, std::string_view version,
                   std::string_view hostname) {
  std::string items;
  for (const auto& link : links) {
    items += fmt::format("      <li><a href=\"{}\">{}</a></li>\n", link.address, link.text);
  }
  // The host line brings its own indentation and line feed, so an empty host name leaves neither
  // an empty heading nor a blank line before the list.
  const std::string host =
      hostname.empty() ? ""
                       : fmt::format("    <h2 class=\"host\">{}</h2>\n", http::HtmlText(hostname));
  return HtmlPage(
      name, css,
      fmt::format("    <h1>{}</h1>\n{}    <ul>\n{}    </ul>\n    <p class=\"version\">Version: "
                  "{}</p>\n",
                  name, host, items, version));
}

}  // namespace

LandingPageHandler NewLandingPage(std::string_view css, std::string_view name,
                                  const std::vector<LandingPageLink>& links,
                                  std::string_view version, std::string_view hostname) {
  return LandingPageHandler(
      Render(css.empty() ? LandingPageCss() : css, name, links, version, hostname));
}

void LandingPageHandler::ServeHTTP(http::Request& request) const {
  request.writer.SetHeader("Content-Type", "text/html; charset=UTF-8");
  request.writer.WriteHeader(200);
  request.writer.WriteShared(landingPage_);
}

}  // namespace quillmon::web
