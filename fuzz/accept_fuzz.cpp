// Feeds arbitrary Accept headers to the format negotiation.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "metrics/negotiation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmon::metrics;
  const std::string_view accept(reinterpret_cast<const char*>(data), size);
  const ExpositionFormat format = NegotiateFormat(accept);
  const std::string type = format.ContentType();
  if (!type.starts_with("text/plain; version=0.0.4") &&
      !type.starts_with(
          "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily")) {
    std::abort();
  }
  // The answer depends on the header alone.
  if (!(NegotiateFormat(accept) == format)) std::abort();
  return 0;
}
