/*
 * Builds the landing page as one HTML string and serves that same string for each request.
 * NewLandingPage picks the stylesheet and has Render fill the template; ServeHTTP then sends the
 * stored result.
 */
#include "web/landing_page.h"

#include <fmt/format.h>

namespace quillmon::web {
namespace {

// The stylesheet and the items end in a newline so that the closing tag after them starts its own
// line. Braces in `css` are left alone, since fmt parses only the template and not its arguments.
std::string Render(std::string_view css, std::string_view name,
                   const std::vector<LandingPageLink>& links, std::string_view version) {
  std::string items;
  for (const auto& link : links) {
    items += fmt::format("      <li><a href=\"{}\">{}</a></li>\n", link.address, link.text);
  }
  return fmt::format(R"(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="UTF-8">
    <meta name="viewport" content="width=device-width, initial-scale=1.0">
    <link rel="icon" type="image/x-icon" href="/favicon.ico">
    <title>{0}</title>
    <style>
{1}    </style>
  </head>
  <body>
    <h1>{0}</h1>
    <ul>
{2}    </ul>
    <p class="version">Version: {3}</p>
  </body>
</html>
)",
                     name, css, items, version);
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
