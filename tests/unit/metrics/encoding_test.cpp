/*
 * Checks the protobuf and the compressed answers to a scrape by decoding them again or by
 * comparing them with what libprotobuf produces. A small registry with hand-written expected
 * families covers framing, headers and field presence; a second one, full of awkward strings and
 * numbers, is gathered, rebuilt as library messages and encoded by the library as the reference.
 * Compressed bodies are unpacked and held against the uncompressed answer to the same request.
 */
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "metrics/gatherer.h"
#include "metrics/name_escaping.h"
#include "metrics/negotiation.h"
#include "support/decompress.h"
#include "unit/metrics/fake_collector.h"

namespace quillmon::metrics {
namespace {

namespace pb = io::prometheus::client;
using Headers = std::vector<std::pair<std::string, std::string>>;
using testing::Gunzip;
using testing::Unzstd;

// Ends at "encoding=" so that a test can append the form it wants, with further parameters behind
// it.
constexpr const char* kProtoAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
// The answer's media type has a space after each semicolon, unlike the request's, so the two
// constants cannot be merged.
constexpr const char* kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

// The samples are out of order on purpose: temperatures come before errors, and x86_pkg_temp
// before acpitz. The expected families are sorted by name and then by label values, so a match
// also proves the sorting. The name with a dot and a hyphen needs escaping.
std::shared_ptr<Registry> SmallRegistry() {
  const auto temp = MetricDescriptor::New(MetricKind::Gauge, "node_thermal_zone_temp",
                                          "Zone temperature in °C.", {"type", "zone"});
  const auto errors =
      MetricDescriptor::New(MetricKind::Counter, "node_edac_errors_total", "Errors.", {});
  const auto raw = MetricDescriptor::New(MetricKind::Untyped, "node_perf.raw-count", "", {"cpu"});
  return RegistryOf(
      {{Sample::New(temp, 47.5, {"x86_pkg_temp", "1"}), Sample::New(temp, 1e6, {"acpitz", "0"}),
        Sample::New(errors, 0), Sample::New(raw, -3, {"0"})}});
}

// The families SmallRegistry exposes, escaped with underscores.
std::vector<pb::MetricFamily> ExpectedFamilies() {
  // The empty help and the zero counter are spelled out because proto2 tells a field that is set
  // to its default from one that is absent, and the comparison treats the two as different.
  const char* texts[] = {
      R"(name: "node_edac_errors_total" help: "Errors." type: COUNTER
         metric { counter { value: 0 } })",
      R"(name: "node_perf_raw_count" help: "" type: UNTYPED
         metric { label { name: "cpu" value: "0" } untyped { value: -3 } })",
      R"(name: "node_thermal_zone_temp" help: "Zone temperature in °C." type: GAUGE
         metric { label { name: "type" value: "acpitz" } label { name: "zone" value: "0" }
                  gauge { value: 1e6 } }
         metric { label { name: "type" value: "x86_pkg_temp" } label { name: "zone" value: "1" }
                  gauge { value: 47.5 } })",
  };
  std::vector<pb::MetricFamily> families;
  for (const char* text : texts) {
    pb::MetricFamily family;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &family)) << text;
    families.push_back(family);
  }
  return families;
}

void ExpectSameFamilies(const std::vector<pb::MetricFamily>& got) {
  const auto expected = ExpectedFamilies();
  // Stops here on a different count, as the loop indexes both vectors by the same position.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got[i], expected[i]))
        << got[i].DebugString();
  }
}

TEST(EncodingTest, DelimitedProtobufDecodesToTheFamiliesSent) {
  const HttpAnswer answer =
      Scrape(*SmallRegistry(), std::string(kProtoAccept) + "delimited", std::nullopt);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.headers,
      (Headers{{"Content-Type", std::string(kProtoType) + "delimited; escaping=underscores"}}));

  google::protobuf::io::CodedInputStream input(
      reinterpret_cast<const std::uint8_t*>(answer.body.data()),
      static_cast<int>(answer.body.size()));
  std::vector<pb::MetricFamily> families;
  std::uint32_t length = 0;
  // Each family is preceded by its length as a varint. The read returns false at the end of the
  // body but also on a broken length, so the position check after the loop is what proves that the
  // whole body was used.
  while (input.ReadVarint32(&length)) {
    // The limit keeps the parser inside this family; without it, the bytes of the next one would
    // be read as more fields. It has to be popped before the next length is read.
    const auto limit = input.PushLimit(static_cast<int>(length));
    pb::MetricFamily family;
    ASSERT_TRUE(family.ParseFromCodedStream(&input));
    ASSERT_TRUE(input.ConsumedEntireMessage());
    input.PopLimit(limit);
    // proto2 presence: the zero type (COUNTER) and zero values are sent.
    ASSERT_TRUE(family.has_type());
    for (const auto& metric : family.metric()) {
      EXPECT_FALSE(metric.has_timestamp_ms());
      // A counter that is not set reads as a default message without a value, so this holds for
      // the gauge and untyped families too.
      EXPECT_EQ(metric.counter().has_value(), family.type() == pb::COUNTER);
    }
    families.push_back(family);
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(answer.body.size()));
  ExpectSameFamilies(families);
}

// Families with every string and number case the protobuf forms escape or
// format specially.
std::shared_ptr<Registry> TrickyRegistry() {
  // The help mixes both quotes, a backslash, named control characters, DEL and multi-byte UTF-8;
  // the first label value adds control characters that have no short escape.
  const auto text = MetricDescriptor::New(MetricKind::Untyped, "node_dmi.info",
                                          "Quotes \" ' \\ tab\t cr\r nl\n bell\a del\x7f é ✓",
                                          {"value", "name.1"});
  const auto values = MetricDescriptor::New(MetricKind::Gauge, "node_values", "", {"v"});
  const auto count = MetricDescriptor::New(MetricKind::Counter, "node_count_total", "Counts.", {});
  std::vector<Sample> samples = {
      Sample::New(text, 1, {"a\"b'c\\d\x01\x1f", "ü"}),
      Sample::New(text, 2, {"", "x"}),
      Sample::New(count, 0),
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Covers signed zero, a sum that needs 17 digits, values on both sides of the switch to
  // exponents, the smallest subnormal, both infinities, NaN and an integer too large for a double
  // to hold exactly.
  const double numbers[] = {0,    -0.0,   1,       -1.5, 1e6,  0.1 + 0.2,    1e21,
                            1e-5, 5e-324, 1.7e308, inf,  -inf, std::nan(""), 123456789012345678.0,
                            47.5, 1.0 / 3};
  // The v label keeps the samples distinct, since equal labels in one family are an error.
  // Counting from 100 gives three digits each, 100 to 115, so text order equals numeric order, and
  // the later sample with 200 sorts last.
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    samples.push_back(Sample::New(values, numbers[i], {std::to_string(100 + i)}));
  }
  // A later descriptor of the same family whose label names need escaping,
  // one of them constant.
  const auto dotted =
      MetricDescriptor::New(MetricKind::Gauge, "node_values", "", {"v"}, {{"w.x", "c"}});
  samples.push_back(Sample::New(dotted, 2, {"200"}));
  return RegistryOf({samples});
}

// What libprotobuf makes of the same families: the reference for our bytes.
std::vector<pb::MetricFamily> LibraryMessages(const Gathering& gathering, EscapingScheme scheme) {
  // Works from gathered families, which are already checked and in page order, so only the
  // encoding can differ. Names of families and labels are escaped here; help texts and label
  // values go in unchanged.
  std::vector<pb::MetricFamily> messages;
  for (const MetricFamily& family : gathering.families) {
    pb::MetricFamily& message = messages.emplace_back();
    message.set_name(EscapeName(family.Name(), scheme));
    message.set_help(family.Help());
    message.set_type(family.Kind() == MetricKind::Counter ? pb::COUNTER
                     : family.Kind() == MetricKind::Gauge ? pb::GAUGE
                                                          : pb::UNTYPED);
    for (const SeriesValue& sample : family.samples) {
      pb::Metric& metric = *message.add_metric();
      for (const LabelPair& label : sample.labels) {
        pb::LabelPair& pair = *metric.add_label();
        pair.set_name(EscapeName(label.name, scheme));
        pair.set_value(label.value);
      }
      // The value is set even when it is zero, so the field counts as present and is written.
      if (family.Kind() == MetricKind::Counter) metric.mutable_counter()->set_value(sample.value);
      if (family.Kind() == MetricKind::Gauge) metric.mutable_gauge()->set_value(sample.value);
      if (family.Kind() == MetricKind::Untyped) metric.mutable_untyped()->set_value(sample.value);
    }
  }
  return messages;
}

std::string LibraryEncoding(const std::vector<pb::MetricFamily>& messages, Encoding encoding) {
  std::string out;
  google::protobuf::TextFormat::Printer printer;
  // Keeps valid UTF-8 such as "é" as it is; by default the printer would turn those bytes into
  // octal escapes.
  printer.SetUseUtf8StringEscaping(true);
  printer.SetSingleLineMode(encoding == Encoding::ProtoCompactText);
  for (const pb::MetricFamily& message : messages) {
    std::string text;
    if (encoding == Encoding::ProtoDelimited) {
      // Both streams buffer and settle the final length of out only when destroyed. They live in
      // this block so that they are gone before the next message appends to the string, and the
      // coded stream, declared last, goes first.
      google::protobuf::io::StringOutputStream stream(&out);
      google::protobuf::io::CodedOutputStream coded(&stream);
      coded.WriteVarint64(message.ByteSizeLong());
      message.SerializeToCodedStream(&coded);
      continue;
    }
    printer.PrintToString(message, &text);
    // Single-line mode leaves a space after the last field. It is trimmed and a line break added,
    // which puts each family on a line of its own.
    if (encoding == Encoding::ProtoCompactText) {
      while (text.ends_with(' ')) text.pop_back();
      text += '\n';
    }
    out += text;
  }
  return out;
}

TEST(EncodingTest, ProtobufFormsMatchLibprotobufByteForByte) {
  const Gathering gathering = Gather(*TrickyRegistry());
  // A gathering with errors would be answered with an error page, and the comparison below would
  // then say nothing about the encodings.
  ASSERT_TRUE(gathering.errors.empty());
  const struct {
    const char* encoding;
    Encoding expected;
  } encodings[] = {{"delimited", Encoding::ProtoDelimited},
                   {"text", Encoding::ProtoText},
                   {"compact-text", Encoding::ProtoCompactText}};
  // Three forms times three escaping schemes make nine requests. The registry is built anew for
  // each scrape, which works because its contents are fixed.
  for (const auto& e : encodings) {
    for (const auto scheme :
         {EscapingScheme::Underscores, EscapingScheme::AllowUtf8, EscapingScheme::Values}) {
      const std::string accept = std::string(kProtoAccept) + e.encoding +
                                 ";escaping=" + std::string(EscapingSchemeName(scheme));
      const HttpAnswer answer = Scrape(*TrickyRegistry(), accept, std::nullopt);
      EXPECT_EQ(answer.body, LibraryEncoding(LibraryMessages(gathering, scheme), e.expected))
          << accept;
    }
  }
}

// The last case gives both codings the same weight and names zstd first, yet gzip is expected: on
// a tie the server's preference decides, not the order in the header.
TEST(EncodingTest, CompressedBodiesDecompressToTheIdentityBody) {
  const auto registry = SmallRegistry();
  const struct {
    const char* acceptEncoding;
    const char* contentEncoding;
    Result<std::string> (*decompress)(std::string_view);
  } cases[] = {
      {"gzip", "gzip", Gunzip},
      {"zstd", "zstd", Unzstd},
      {"zstd;q=1, gzip;q=1", "gzip", Gunzip},
  };
  // Runs the cases once without an Accept header, for the text page, and once for delimited
  // protobuf, whose body is binary.
  for (const std::optional<std::string>& accept :
       {std::optional<std::string>(),
        std::optional<std::string>(std::string(kProtoAccept) + "delimited")}) {
    const HttpAnswer identity = Scrape(*registry, accept, std::nullopt);
    // Content-Type must be the only header when nothing is compressed; the checks below also take
    // element 0 from this list.
    ASSERT_EQ(identity.headers.size(), 1u);
    // A weight of zero refuses the coding, so the headers must equal those of an uncompressed
    // answer.
    EXPECT_EQ(Scrape(*registry, accept, "gzip;q=0").headers, identity.headers);
    for (const auto& c : cases) {
      const HttpAnswer answer = Scrape(*registry, accept, c.acceptEncoding);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.headers,
                (Headers{identity.headers[0], {"Content-Encoding", c.contentEncoding}}));
      EXPECT_EQ(c.decompress(answer.body), identity.body) << c.acceptEncoding;
    }
  }
}

// Even with no families the body must be a complete gzip stream that unpacks to nothing, as the
// client is told to expect gzip.
TEST(EncodingTest, CompressesAnEmptyPageToAValidStream) {
  const HttpAnswer answer = Scrape(*NewRegistry(), std::nullopt, "gzip");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Gunzip(answer.body), "");
}

}  // namespace
}  // namespace quillmon::metrics
