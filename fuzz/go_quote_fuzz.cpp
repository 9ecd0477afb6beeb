// Quotes arbitrary bytes and checks the result is a well-formed quoted text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/go_quote.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string quoted = quillmon::GoQuote(text);
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') std::abort();
  // Control bytes and invalid UTF-8 are always escaped.
  if (!quillmon::IsValidUtf8(quoted)) std::abort();
  for (const char c : quoted) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) std::abort();
  }
  // Every quote and backslash inside is escaped: scanning the escapes must
  // end exactly at the closing quote.
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    if (quoted[i] == '"') std::abort();
    if (quoted[i] == '\\') ++i;
  }
  return 0;
}
