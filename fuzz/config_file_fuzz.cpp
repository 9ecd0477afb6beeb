// Configuration files: both reads of the file decode the same text.
#include <cstdint>
#include <string_view>

#include "service/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  quillmon::service::Config config;
  (void)quillmon::service::DecodeConfig(text, config);
  quillmon::service::Settings settings;
  (void)quillmon::service::DecodeSettings(text, settings);
  return 0;
}
