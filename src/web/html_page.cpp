/*
 * Fills a fixed HTML skeleton with title, style sheet and body, none of them escaped here; a body
 * should end in a line feed, since the closing tag follows directly.
 */
#include "web/html_page.h"

#include <fmt/format.h>

namespace quillmon::web {

std::string HtmlPage(std::string_view title, std::string_view css, std::string_view body) {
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
{2}  </body>
</html>
)",
                     title, css, body);
}

}  // namespace quillmon::web
