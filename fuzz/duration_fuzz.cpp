// Duration texts from the command line and the configuration file.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/duration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto plain = quillmon::ParseDuration(text);
  const auto withDays = quillmon::ParseDurationWithDays(text);
  // Days and weeks only widen the syntax.
  if (plain && (!withDays || *withDays != *plain)) std::abort();
  if (withDays) {
    const auto again = quillmon::ParseDuration(quillmon::FormatDuration(*withDays));
    if (!again || *again != *withDays) std::abort();
  }
  return 0;
}
