/*
 * Scans for one literal opening text and does not parse HTML, so a section is found only when id
 * is its first attribute, in double quotes.
 */
#include "support/html_sections.h"

namespace quillmon::testing {

std::vector<std::string> HtmlSectionIds(std::string_view page) {
  constexpr std::string_view kOpen = "<section id=\"";
  std::vector<std::string> ids;
  for (auto at = page.find(kOpen); at != std::string_view::npos; at = page.find(kOpen, at + 1)) {
    const auto start = at + kOpen.size();
    ids.emplace_back(page.substr(start, page.find('"', start) - start));
  }
  return ids;
}

}  // namespace quillmon::testing
