#include "web/landing_page.h"

#include <fmt/format.h>

#include "web/html_page.h"

namespace quillmon::web {
namespace {

std::string Render(std::string_view css, std::string_view name,
                   const std::vector<LandingPageLink>& links, std::string_view version) {
  std::string items;
  for (const auto& link : links) {
    items += fmt::format("      <li><a href=\"{}\">{}</a></li>\n", link.address, link.text);
  }
  return HtmlPage(
      name, css,
      fmt::format(
          "    <h1>{}</h1>\n    <ul>\n{}    </ul>\n    <p class=\"version\">Version: {}</p>\n",
          name, items, version));
}

}  // namespace

LandingPageHandler NewLandingPage(std::string_view css, std::string_view name,
                                  const std::vector<LandingPageLink>& links,
                                  std::string_view version) {
  return LandingPageHandler(Render(css.empty() ? LandingPageCss() : css, name, links, version));
}

void LandingPageHandler::ServeHTTP(http::Request& request) const {
  request.writer.SetHeader("Content-Type", "text/html; charset=UTF-8");
  request.writer.WriteHeader(200);
  request.writer.WriteShared(landingPage_);
}

}  // namespace quillmon::web
