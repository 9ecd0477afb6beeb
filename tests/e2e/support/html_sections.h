#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmon::testing {

// The ids of an HTML page's <section id="..."> elements, in page order.
std::vector<std::string> HtmlSectionIds(std::string_view page);

}  // namespace quillmon::testing
