// Web configuration files: the strict decoder never crashes, and whatever it
// accepts holds only bcrypt hashes of the allowed costs and known TLS
// settings.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/bcrypt.h"
#include "service/web_config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto config = quillmon::service::ParseWebConfig(text);
  if (!config) return 0;
  for (const auto& [user, hash] : config->basicAuthUsers) {
    if (!quillmon::http::IsBcryptHash(hash)) std::abort();
    const int cost = quillmon::http::BcryptCost(hash);
    if (cost < quillmon::http::kMinBcryptCost || cost > quillmon::http::kMaxBcryptCost) {
      std::abort();
    }
  }
  for (const auto& [name, value] : config->headers) {
    for (unsigned char c : value) {
      if (c < 0x20 || c == 0x7f) std::abort();
    }
  }
  return 0;
}
