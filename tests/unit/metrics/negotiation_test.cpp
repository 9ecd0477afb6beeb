/*
 * Checks how request headers decide the response: the Accept value picks an encoding and an
 * escaping scheme, Accept-Encoding picks a compression, and a chosen format is turned into its
 * content type. The two negotiation tests feed header strings from a table into one call each and
 * compare the whole result. A missing or empty header is no error: it gives Text with Underscores,
 * or Identity.
 */
#include "metrics/negotiation.h"

#include <gtest/gtest.h>

namespace quillmon::metrics {
namespace {

// The proto parameter is part of the match: rows append an encoding to this text, and the row with
// another message name selects nothing even with encoding=delimited.
constexpr const char* kProto =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily";

// Entries are tried by falling quality, and the escaping read last before the search ends is kept.
// With json;escaping=dots and xml;escaping=values neither entry selects a format, so the fallback
// Text carries Values. With text/plain;escaping=dots ahead of a wildcard at q=0.5, the first entry
// ends the search and Dots stays.
TEST(NegotiationTest, ChoosesTheFormatFromAccept) {
  using enum Encoding;
  using enum EscapingScheme;
  // A std::string, because the rows join it to literals with +, which two char pointers do not
  // allow.
  const std::string proto = kProto;
  const struct {
    std::optional<std::string> accept;
    Encoding encoding;
    EscapingScheme escaping;
  } cases[] = {
      {std::nullopt, Text, Underscores},
      {"", Text, Underscores},
      {"application/json", Text, Underscores},
      {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;"
       "q=0.75,text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
       Text, Underscores},
      {proto + ";encoding=delimited;q=0.7,text/plain;version=0.0.4;q=0.3", ProtoDelimited,
       Underscores},
      {proto + ";encoding=text", ProtoText, Underscores},
      {proto + ";encoding=compact-text", ProtoCompactText, Underscores},
      // Quality decides, not header order.
      {"text/plain;q=0.5, " + proto + ";encoding=delimited", ProtoDelimited, Underscores},
      // An entry that selects nothing passes on to the next.
      {"application/vnd.google.protobuf;proto=other.Message;encoding=delimited, " + proto +
           ";encoding=text;q=0.2",
       ProtoText, Underscores},
      {proto + ";encoding=json, " + proto + ";encoding=compact-text;q=0.9", ProtoCompactText,
       Underscores},
      {"text/plain;version=1.0.0, " + proto + ";encoding=text;q=0.1", ProtoText, Underscores},
      {"text/plain;version=0.0.4, " + proto + ";encoding=text", Text, Underscores},
      // Media types and parameter names are case-insensitive; values may be quoted.
      {"Application/Vnd.Google.Protobuf; PROTO=\"io.prometheus.client.MetricFamily\"; "
       "Encoding=delimited",
       ProtoDelimited, Underscores},
      // An entry with a quality that does not parse is left out.
      {proto + ";encoding=delimited;q=high", Text, Underscores},
      // The escaping parameter of any entry tried is carried on.
      {"application/json;escaping=dots, text/plain", Text, Dots},
      {"application/json;escaping=dots, application/xml;escaping=values", Text, Values},
      {"text/plain;escaping=dots, */*;escaping=values;q=0.5", Text, Dots},
      {proto + ";encoding=delimited;escaping=allow-utf-8", ProtoDelimited, AllowUtf8},
      {"text/plain;escaping=bogus", Text, Underscores},
      // At equal quality a concrete type goes before a wildcard.
      {"*/*;escaping=dots, text/plain;escaping=values", Text, Values},
      {"text/*;escaping=dots, */*;escaping=values, " + proto + ";encoding=text;q=1", ProtoText,
       Underscores},
  };
  for (const auto& c : cases) {
    const ExpositionFormat format = NegotiateFormat(c.accept);
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    // In a failure, (none) tells a missing header from an empty one.
    EXPECT_EQ(format, (ExpositionFormat{c.encoding, c.escaping})) << c.accept.value_or("(none)");
  }
}

TEST(NegotiationTest, NamesTheContentType) {
  const struct {
    ExpositionFormat format;
    const char* contentType;
  } cases[] = {
      {{Encoding::Text, EscapingScheme::Underscores},
       "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"},
      {{Encoding::Text, EscapingScheme::AllowUtf8},
       "text/plain; version=0.0.4; charset=utf-8; escaping=allow-utf-8"},
      {{Encoding::ProtoDelimited, EscapingScheme::Underscores},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=delimited; escaping=underscores"},
      {{Encoding::ProtoText, EscapingScheme::Dots},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=text; escaping=dots"},
      {{Encoding::ProtoCompactText, EscapingScheme::Values},
       "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
       "encoding=compact-text; escaping=values"},
  };
  // The whole string is compared, so the order of the parameters, with escaping last, and the
  // space after each semicolon are fixed too.
  for (const auto& c : cases) EXPECT_EQ(c.format.ContentType(), c.contentType);
}

// An offer counts only if its quality parses and is above zero, and the highest wins. In "*;q=0.5,
// gzip" the default quality of 1 puts gzip first, while "gzip;q=0, *" leaves only the wildcard,
// which gives identity. Refusing everything with "*;q=0" still ends at Identity.
TEST(NegotiationTest, ChoosesTheCompressionFromAcceptEncoding) {
  using enum Compression;
  const struct {
    std::optional<std::string> acceptEncoding;
    Compression compression;
  } cases[] = {
      {std::nullopt, Identity},
      {"", Identity},
      {"gzip, zstd", Gzip},
      {"zstd, gzip", Gzip},  // equal quality: the earlier offer
      {"zstd", Zstd},
      {"gzip;q=0", Identity},
      {"gzip;q=0.5, zstd", Zstd},
      {"deflate, gzip;q=1.0, zstd;q=0.9", Gzip},
      {"*", Identity},
      {"*;q=0.5, gzip", Gzip},
      {"*;q=0.5, identity;q=0.2", Identity},  // "*" matches identity first
      {"*;q=0", Identity},
      {"identity;q=0, zstd;q=0.1", Zstd},
      {"gzip;q=0, *", Identity},
      {"br", Identity},
      {"GZIP", Gzip},
      {"gzip;q=bogus, zstd;q=0.2", Zstd},
      {" gzip ; q=0.3 ,zstd;q=0.3", Gzip},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NegotiateCompression(c.acceptEncoding), c.compression)
        << c.acceptEncoding.value_or("(none)");
  }
}

}  // namespace
}  // namespace quillmon::metrics
