// Size texts such as the log file's max_size.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/byte_size.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto bytes = quillmon::ParseByteSize(text);
  if (bytes) {
    // A size written back as plain bytes reads as the same size.
    const auto again = quillmon::ParseByteSize(std::to_string(*bytes) + "B");
    if (!again || *again != *bytes) std::abort();
  }
  return 0;
}
