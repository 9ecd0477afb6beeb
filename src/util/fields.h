#pragma once

#include <string_view>
#include <vector>

namespace quillmon {

// The runs of characters between white space (IsSpace), as the kernel's
// procfs files separate their fields: "  a b\n" gives "a" and "b".
std::vector<std::string_view> SplitFields(std::string_view text);

}  // namespace quillmon
