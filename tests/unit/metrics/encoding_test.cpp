#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include "metrics.pb.h"
#include "metrics/exposition.h"
#include "unit/metrics/fake_collector.h"

namespace quillmon::metrics {
namespace {

namespace pb = io::prometheus::client;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kProtoAccept =
    "application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=";
constexpr const char* kProtoType =
    "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; encoding=";

std::shared_ptr<Registry> SmallRegistry() {
  const auto temp =
      MetricDescriptor::New("node_thermal_zone_temp", "Zone temperature in °C.", {"type", "zone"});
  const auto errors = MetricDescriptor::New("node_edac_errors_total", "Errors.", {});
  const auto raw = MetricDescriptor::New("node_perf.raw-count", "", {"cpu"});
  return RegistryOf({{Sample::New(temp, MetricKind::Gauge, 47.5, {"x86_pkg_temp", "1"}),
                      Sample::New(temp, MetricKind::Gauge, 1e6, {"acpitz", "0"}),
                      Sample::New(errors, MetricKind::Counter, 0),
                      Sample::New(raw, MetricKind::Untyped, -3, {"0"})}});
}

// The families SmallRegistry exposes, escaped with underscores.
std::vector<pb::MetricFamily> ExpectedFamilies() {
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
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(got[i], expected[i]))
        << got[i].DebugString();
  }
}

std::string Gunzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, 15 + 16), Z_OK);
  std::string out(1 << 20, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  return out;
}

std::string Unzstd(const std::string& data) {
  std::string out(1 << 20, '\0');
  const std::size_t size = ZSTD_decompress(out.data(), out.size(), data.data(), data.size());
  EXPECT_FALSE(ZSTD_isError(size)) << ZSTD_getErrorName(size);
  out.resize(ZSTD_isError(size) ? 0 : size);
  return out;
}

TEST(EncodingTest, DelimitedProtobufDecodesToTheFamiliesSent) {
  const ScrapeAnswer answer =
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
  while (input.ReadVarint32(&length)) {
    const auto limit = input.PushLimit(static_cast<int>(length));
    pb::MetricFamily family;
    ASSERT_TRUE(family.ParseFromCodedStream(&input));
    ASSERT_TRUE(input.ConsumedEntireMessage());
    input.PopLimit(limit);
    // proto2 presence: the zero type (COUNTER) and zero values are sent.
    ASSERT_TRUE(family.has_type());
    for (const auto& metric : family.metric()) {
      EXPECT_FALSE(metric.has_timestamp_ms());
      if (family.type() == pb::COUNTER) EXPECT_TRUE(metric.counter().has_value());
    }
    families.push_back(family);
  }
  EXPECT_EQ(input.CurrentPosition(), static_cast<int>(answer.body.size()));
  ExpectSameFamilies(families);
}

TEST(EncodingTest, ProtobufTextFormsParseBackToTheFamiliesSent) {
  const ScrapeAnswer text =
      Scrape(*SmallRegistry(), std::string(kProtoAccept) + "text", std::nullopt);
  EXPECT_EQ(text.headers,
            (Headers{{"Content-Type", std::string(kProtoType) + "text; escaping=underscores"}}));
  // Families follow each other; each starts with its name field.
  std::vector<pb::MetricFamily> fromText;
  for (std::size_t start = 0; start < text.body.size();) {
    const std::size_t next = text.body.find("\nname: ", start);
    const std::size_t end = next == std::string::npos ? text.body.size() : next + 1;
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text.body.substr(start, end - start),
                                                              &fromText.emplace_back()));
    start = end;
  }
  ExpectSameFamilies(fromText);

  const ScrapeAnswer compact =
      Scrape(*SmallRegistry(), std::string(kProtoAccept) + "compact-text", std::nullopt);
  EXPECT_EQ(
      compact.headers,
      (Headers{{"Content-Type", std::string(kProtoType) + "compact-text; escaping=underscores"}}));
  ASSERT_FALSE(compact.body.empty());
  EXPECT_EQ(compact.body.back(), '\n');
  std::vector<pb::MetricFamily> fromLines;
  std::size_t start = 0;
  for (std::size_t end; (end = compact.body.find('\n', start)) != std::string::npos;
       start = end + 1) {
    EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(
        compact.body.substr(start, end - start), &fromLines.emplace_back()));
  }
  ExpectSameFamilies(fromLines);
  EXPECT_EQ(
      compact.body.substr(0, compact.body.find('\n')),
      R"(name: "node_edac_errors_total" help: "Errors." type: COUNTER metric { counter { value: 0 } })");
}

TEST(EncodingTest, CompressedBodiesDecompressToTheIdentityBody) {
  const auto registry = SmallRegistry();
  const struct {
    const char* acceptEncoding;
    const char* contentEncoding;
    std::string (*decompress)(const std::string&);
  } cases[] = {
      {"gzip", "gzip", Gunzip},
      {"zstd", "zstd", Unzstd},
      {"zstd;q=1, gzip;q=1", "gzip", Gunzip},
  };
  for (const std::optional<std::string> accept :
       {std::optional<std::string>(),
        std::optional<std::string>(std::string(kProtoAccept) + "delimited")}) {
    const ScrapeAnswer identity = Scrape(*registry, accept, std::nullopt);
    ASSERT_EQ(identity.headers.size(), 1u);
    EXPECT_EQ(Scrape(*registry, accept, "gzip;q=0").headers, identity.headers);
    for (const auto& c : cases) {
      const ScrapeAnswer answer = Scrape(*registry, accept, c.acceptEncoding);
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.headers,
                (Headers{identity.headers[0], {"Content-Encoding", c.contentEncoding}}));
      EXPECT_EQ(c.decompress(answer.body), identity.body) << c.acceptEncoding;
    }
  }
}

TEST(EncodingTest, CompressesAnEmptyPageToAValidStream) {
  const ScrapeAnswer answer = Scrape(*NewRegistry(), std::nullopt, "gzip");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(Gunzip(answer.body), "");
}

}  // namespace
}  // namespace quillmon::metrics
