// Feeds arbitrary Accept-Encoding headers to the compression negotiation.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "metrics/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmon::metrics;
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  const Compression chosen = NegotiateCompression(header);
  if (NegotiateCompression(header) != chosen) std::abort();
  // identity at full quality, offered first, can never be beaten.
  if (NegotiateCompression("identity," + std::string(header)) != Compression::Identity) {
    std::abort();
  }
  return 0;
}
