// Feeds arbitrary bytes to the mdstat parser: the kernel's layout of that
// file changes between versions, and no text may crash the parser or make it
// loop.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "collectors/mdstat_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = quillmon::collectors::ParseMdstat(
      std::string_view(reinterpret_cast<const char*>(data), size));
  for (const auto& entry : parsed) {
    // Every array that parses has a name: a line of at least three fields.
    if (entry && entry->name.empty()) __builtin_trap();
  }
  return 0;
}
