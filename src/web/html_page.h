#pragma once

#include <string>
#include <string_view>

namespace quillmon::web {

// A whole HTML page of the service: its head with the icon, the title and
// the style sheet `css` (ending in a line feed), then `body` as it is.
// `title` is HTML already (escaped where it holds outside text).
std::string HtmlPage(std::string_view title, std::string_view css, std::string_view body);

}  // namespace quillmon::web
