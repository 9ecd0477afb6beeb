#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillmon {

// The text in double quotes with Go's backslash escapes (the "%q" of the
// service's messages): \a \b \f \n \r \t \v \\ \", other control characters
// as \xNN, bytes that are not valid UTF-8 as \xNN, non-printing code points
// as \uNNNN; printable UTF-8 is kept as it is.
std::string GoQuote(std::string_view text);

// A list of texts in Go's "%#v" form: []string{"a", "b"}.
std::string GoQuoteList(const std::vector<std::string_view>& texts);

}  // namespace quillmon
