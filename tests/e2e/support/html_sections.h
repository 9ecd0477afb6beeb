#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmon::testing {

// The ids of an HTML page's <section id="..."> elements, in page order.
std::vector<std::string> HtmlSectionIds(std::string_view page);

// Each attribute value that follows `open` (which ends with its opening
// quote: "<tr id=\"", "<a href=\"#"), up to the closing quote, in page order.
std::vector<std::string> HtmlValuesAfter(std::string_view page, std::string_view open);

// The table rows (<tr ...>...</tr>) of a page, in page order.
std::vector<std::string> HtmlRows(std::string_view page);

}  // namespace quillmon::testing
