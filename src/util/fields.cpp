/*
 * Cuts text into views of the caller's own characters, without copying, so the fields are valid
 * only as long as the text behind them.
 */
#include "util/fields.h"

#include <algorithm>

#include "util/ascii.h"

namespace quillmon {

std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto begin = std::find_if_not(text.begin(), text.end(), IsSpace);
    if (begin == text.end()) return fields;
    const auto end = std::find_if(begin, text.end(), IsSpace);
    fields.emplace_back(begin, end);
    text = std::string_view(end, text.end());
  }
}

}  // namespace quillmon
