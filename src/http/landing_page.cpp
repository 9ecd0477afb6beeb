/*
 * Renders the landing page once, when the handler is built, and answers requests for exactly "/"
 * with that finished text. NewLandingPage gathers the settings and Render fills the template, so
 * serving the page needs no formatting.
 */
#include "http/landing_page.h"

#include <fmt/format.h>

namespace quillmon::http {
namespace {

std::string Render(const LandingPageConfig& config) {
  std::string links;
  for (const auto& link : config.Links) {
    // Each item ends with a newline, so the template's closing list tag starts on a line of its
    // own.
    links += fmt::format("      <li><a href=\"{}\">{}</a></li>\n", link.Address, link.Text);
  }
  // Only the template is parsed for braces: those in the CSS argument pass through unchanged, but
  // a literal brace added to the template must be doubled.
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
                     config.Name, config.CSS, links, config.Version);
}

}  // namespace

LandingPageHandler NewLandingPage(std::string_view css, std::string_view name,
                                  const std::vector<LandingPageLinks>& links,
                                  std::string_view version) {
  const LandingPageConfig config{
      .CSS = std::string(css.empty() ? LandingPageCss() : css),
      .Name = std::string(name),
      .Links = links,
      .Version = std::string(version),
  };
  return LandingPageHandler(Render(config));
}

void LandingPageHandler::ServeHTTP(Request& request) const {
  if (request.request.path != "/") {
    NotFound(request.writer);
    return;
  }
  request.writer.SetHeader("Content-Type", "text/html; charset=UTF-8");
  request.writer.WriteHeader(200);
  request.writer.WriteShared(landingPage_);
}

}  // namespace quillmon::http
