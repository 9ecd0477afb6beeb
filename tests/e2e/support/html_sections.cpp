/*
 * Plain text searches over a page held in memory, with no HTML parser, so matches depend on the
 * exact spelling of the markup. Results are copies that outlive the page.
 */
#include "support/html_sections.h"

namespace quillmon::testing {

std::vector<std::string> HtmlValuesAfter(std::string_view page, std::string_view open) {
  std::vector<std::string> values;
  for (auto at = page.find(open); at != std::string_view::npos; at = page.find(open, at + 1)) {
    const auto start = at + open.size();
    // Without a closing quote the count is huge, and substr cuts it to the page's end.
    values.emplace_back(page.substr(start, page.find('"', start) - start));
  }
  return values;
}

std::vector<std::string> HtmlSectionIds(std::string_view page) {
  return HtmlValuesAfter(page, "<section id=\"");
}

std::vector<std::string> HtmlRows(std::string_view page) {
  std::vector<std::string> rows;
  for (auto at = page.find("<tr"); at != std::string_view::npos; at = page.find("<tr", at + 1)) {
    const auto end = page.find("</tr>", at);
    if (end == std::string_view::npos) break;
    rows.emplace_back(page.substr(at, end + 5 - at));
  }
  return rows;
}

}  // namespace quillmon::testing
