#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "metrics/name_escaping.h"

namespace quillmon::metrics {

enum class Encoding { Text, ProtoDelimited, ProtoText, ProtoCompactText };

// What the Accept header chose: the encoding and the name escaping scheme.
struct ExpositionFormat {
  Encoding encoding = Encoding::Text;
  EscapingScheme escaping = EscapingScheme::Underscores;

  // The answer's Content-Type, ending in "; escaping=<scheme>".
  std::string ContentType() const;
  friend bool operator==(const ExpositionFormat&, const ExpositionFormat&) = default;
};

// Walks the Accept entries by decreasing quality, concrete types before
// wildcards, header order among equals. An entry's valid "escaping"
// parameter sets the scheme; the first entry naming the protobuf exposition
// (proto=io.prometheus.client.MetricFamily with a known encoding) or text/plain
// (version 0.0.4 or none) decides. Otherwise, and without a header, text.
ExpositionFormat NegotiateFormat(std::optional<std::string_view> accept);

enum class Compression { Identity, Gzip, Zstd };

// "identity", "gzip" or "zstd".
std::string_view CompressionName(Compression compression);

// The offers identity, gzip and zstd, in that order: the offer matched (by
// name or "*") with the highest quality wins, the earlier offer among equals;
// a winning quality of 0 means identity. Without a header, identity.
Compression NegotiateCompression(std::optional<std::string_view> acceptEncoding);

}  // namespace quillmon::metrics
