// Scrape URIs given on the command line.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/uri.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (quillmon::ValidateURI(text)) {
    std::string start(text.substr(0, 6));
    for (char& c : start) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    // Only http and https URIs pass.
    if (!start.starts_with("http:") && !start.starts_with("https:")) std::abort();
  }
  return 0;
}
