/*
 * Holds the text page of a scrape to exact bytes: headers, family order, escaping, number format
 * and the error page that replaces it when a check fails. The tests build a registry from lists of
 * samples, scrape it with chosen Accept and Accept-Encoding values and compare the whole answer
 * with literal text, or with a page built by a plain reference escaper. One test has promtool
 * judge the format independently, and the last repeats scrapes from several threads against one
 * registry.
 */
#include "metrics/exposition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <map>
#include <thread>

#include "support/promtool.h"
#include "unit/metrics/fake_collector.h"

namespace quillmon::metrics {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The escaping scheme is named even when the request has no Accept header, where underscores is
// the default.
constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

// Two sample lists feed the registry, with families and sensors out of order, so the page has to
// be sorted across both. The values also cover a large number, a negative zero, an empty help and
// text with quotes, backslashes and line breaks.
std::shared_ptr<Registry> HardwareRegistry() {
  const auto temp =
      MetricDescriptor::New(MetricKind::Gauge, "node_hwmon_temp_celsius",
                            "Hardware monitor for temperature (input)", {"chip", "sensor"});
  const auto events =
      MetricDescriptor::New(MetricKind::Counter, "node_edac_correctable_errors_total",
                            "Total correctable memory errors.", {"controller"});
  const auto info =
      MetricDescriptor::New(MetricKind::Gauge, "node_dmi_info",
                            "A metric with a constant '1' value labeled by\nDMI strings \\ all.",
                            {"bios_vendor", "product_name"});
  const auto raw =
      MetricDescriptor::New(MetricKind::Untyped, "node_watchdog_raw", "Raw watchdog state.", {});
  const auto timeout =
      MetricDescriptor::New(MetricKind::Gauge, "node_watchdog_timeout_seconds", "", {});
  return RegistryOf({
      {Sample::New(temp, 1e6, {"platform_coretemp_0", "temp2"}),
       Sample::New(temp, 45.5, {"platform_coretemp_0", "temp1"})},
      {Sample::New(info, 1, {"ACME \"Corp\"", "line1\nC:\\x"}), Sample::New(events, 0.001, {"0"}),
       Sample::New(raw, -0.0), Sample::New(timeout, -1)},
  });
}

// Families are sorted by name and temp1 comes before temp2, though it was delivered second.
// Negative zero is written as 0 and 1e6 as 1e+06. Help keeps its quotes, while label values escape
// them. With an empty help the HELP line still ends in a space, which must not be trimmed from
// this literal.
constexpr const char* kHardwarePage =
    "# HELP node_dmi_info A metric with a constant '1' value labeled by\\nDMI strings \\\\ all.\n"
    "# TYPE node_dmi_info gauge\n"
    "node_dmi_info{bios_vendor=\"ACME \\\"Corp\\\"\",product_name=\"line1\\nC:\\\\x\"} 1\n"
    "# HELP node_edac_correctable_errors_total Total correctable memory errors.\n"
    "# TYPE node_edac_correctable_errors_total counter\n"
    "node_edac_correctable_errors_total{controller=\"0\"} 0.001\n"
    "# HELP node_hwmon_temp_celsius Hardware monitor for temperature (input)\n"
    "# TYPE node_hwmon_temp_celsius gauge\n"
    "node_hwmon_temp_celsius{chip=\"platform_coretemp_0\",sensor=\"temp1\"} 45.5\n"
    "node_hwmon_temp_celsius{chip=\"platform_coretemp_0\",sensor=\"temp2\"} 1e+06\n"
    "# HELP node_watchdog_raw Raw watchdog state.\n"
    "# TYPE node_watchdog_raw untyped\n"
    "node_watchdog_raw 0\n"
    "# HELP node_watchdog_timeout_seconds \n"
    "# TYPE node_watchdog_timeout_seconds gauge\n"
    "node_watchdog_timeout_seconds -1\n";

TEST(ExpositionTest, WritesTheTextFormat) {
  const HttpAnswer answer = Scrape(*HardwareRegistry(), std::nullopt, std::nullopt);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers, (Headers{{"Content-Type", kTextType}}));
  EXPECT_EQ(answer.body, kHardwarePage);
}

TEST(ExpositionTest, PromtoolAcceptsTheTextFormat) {
  const HttpAnswer answer = Scrape(*HardwareRegistry(), std::nullopt, std::nullopt);
  // promtool lints the empty help of the last family (a style rule, not a
  // format error), so it is left out of the check.
  const std::string checked =
      answer.body.substr(0, answer.body.find("# HELP node_watchdog_timeout_seconds"));
  // Makes sure that the cut took off only the last family: the untyped one sorts just before it
  // and must still be in the checked text.
  ASSERT_NE(checked.find("untyped"), std::string::npos);
  const auto check = testing::PromtoolCheckMetrics(checked);
  EXPECT_EQ(check.exitStatus, 0) << check.output;
}

// No metrics is not an error: the answer is still 200 with the usual content type.
TEST(ExpositionTest, AnswersAnEmptyRegistryWithAnEmptyPage) {
  const HttpAnswer answer = Scrape(*NewRegistry(), std::nullopt, std::nullopt);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.headers, (Headers{{"Content-Type", kTextType}}));
  EXPECT_EQ(answer.body, "");
}

TEST(ExpositionTest, AnswersFailedChecksWithTheErrorPage) {
  // All three descriptors share the name node_x and differ from the first in kind or in help. The
  // first sample of the family sets what the later ones must agree with.
  const auto desc = MetricDescriptor::New(MetricKind::Gauge, "node_x", "one", {"chip"});
  const auto counter = MetricDescriptor::New(MetricKind::Counter, "node_x", "one", {"chip"});
  const auto other = MetricDescriptor::New(MetricKind::Gauge, "node_x", "two", {"chip"});
  const Headers errorHeaders{{"Content-Type", "text/plain; charset=utf-8"},
                             {"X-Content-Type-Options", "nosniff"}};

  // A single error is printed without a count or bullet. The valid first sample is not served
  // either, and although gzip was accepted, the error page has no Content-Encoding header and its
  // body is plain text.
  const HttpAnswer one =
      Scrape(*RegistryOf({{Sample::New(desc, 1, {"a"})}, {Sample::New(other, 2, {"b"})}}),
             "text/plain", "gzip");
  EXPECT_EQ(one.status, 500);
  EXPECT_EQ(one.headers, errorHeaders);
  EXPECT_EQ(one.body,
            "An error has occurred while serving metrics:\n\n"
            "collected metric node_x label:<name:\"chip\" value:\"b\" > gauge:<value:2 >  has help "
            "\"two\" but should have \"one\"\n");

  // Four samples give three errors, listed in sample order with a count in front: the second
  // repeats the first, the third has another kind, and the last has no value for the chip label.
  const HttpAnswer three =
      Scrape(*RegistryOf({{Sample::New(desc, 1, {"a"}), Sample::New(desc, 1, {"a"}),
                           Sample::New(counter, 1, {"c"}), Sample::New(desc, 1)}}),
             std::nullopt, "zstd");
  EXPECT_EQ(three.status, 500);
  EXPECT_EQ(three.headers, errorHeaders);
  EXPECT_EQ(three.body,
            "An error has occurred while serving metrics:\n\n"
            "3 error(s) occurred:\n"
            "* collected metric \"node_x\" { label:<name:\"chip\" value:\"a\" > gauge:<value:1 > } "
            "was collected before with the same name and label values\n"
            "* collected metric node_x label:<name:\"chip\" value:\"c\" > counter:<value:1 >  "
            "should be a Gauge\n"
            "* inconsistent label cardinality: expected 1 label values but got 0 in []string{}\n");
}

// Dots writes '.' as _dot_ and doubles underscores; values adds the prefix U__ and writes '.' as
// _2e_ and '-' as _2d_, their hex codes. With allow-utf-8 the names stay as they are but are
// quoted, and the metric name moves inside the braces.
TEST(ExpositionTest, EscapesNamesAsTheAcceptHeaderAsks) {
  const auto desc =
      MetricDescriptor::New(MetricKind::Counter, "node_perf.cache-misses", "h", {"cpu", "name.1"});
  const auto plain = MetricDescriptor::New(MetricKind::Gauge, "node_up", "h", {});
  auto registry = RegistryOf({{Sample::New(desc, 3, {"0", "x"}), Sample::New(plain, 1)}});
  const struct {
    std::optional<std::string_view> accept;
    std::string scheme;
    std::string page;
  } cases[] = {
      {std::nullopt, "underscores",
       "# HELP node_perf_cache_misses h\n# TYPE node_perf_cache_misses counter\n"
       "node_perf_cache_misses{cpu=\"0\",name_1=\"x\"} 3\n"},
      {"text/plain;version=0.0.4;escaping=dots", "dots",
       "# HELP node__perf_dot_cache__misses h\n# TYPE node__perf_dot_cache__misses counter\n"
       "node__perf_dot_cache__misses{cpu=\"0\",name_dot_1=\"x\"} 3\n"},
      {"*/*;escaping=values", "values",
       "# HELP U__node__perf_2e_cache_2d_misses h\n# TYPE U__node__perf_2e_cache_2d_misses "
       "counter\nU__node__perf_2e_cache_2d_misses{cpu=\"0\",U__name_2e_1=\"x\"} 3\n"},
      {"text/plain; escaping=allow-utf-8", "allow-utf-8",
       "# HELP \"node_perf.cache-misses\" h\n# TYPE \"node_perf.cache-misses\" counter\n"
       "{\"node_perf.cache-misses\",cpu=\"0\",\"name.1\"=\"x\"} 3\n"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = Scrape(*registry, c.accept, std::nullopt);
    EXPECT_EQ(answer.headers,
              (Headers{{"Content-Type",
                        "text/plain; version=0.0.4; charset=utf-8; escaping=" + c.scheme}}));
    // node_up must come out the same under all four schemes. It has an underscore that dots would
    // double, so this shows that a name which is already valid is left alone.
    EXPECT_EQ(answer.body, c.page + "# HELP node_up h\n# TYPE node_up gauge\nnode_up 1\n")
        << c.scheme;
  }
}

// Escaping by a plain byte-by-byte reading, to hold the page writer to.
std::string Escaped(std::string_view text, bool escapeQuote) {
  std::string out;
  for (const char c : text) {
    // A line break becomes a backslash and the letter n, so it cannot share the branch below,
    // which puts a backslash before the character itself.
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\' || (c == '"' && escapeQuote)) {
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// Every byte that needs escaping, at every place in texts of up to two
// words and a half, in a label value and in the help text (which keeps
// double quotes as they are).
TEST(ExpositionTest, EscapesEveryPlaceInLabelValuesAndHelp) {
  std::vector<Sample> samples;
  std::map<std::string, std::string> blocks;  // by name: the page's family order
  for (const char special : {'\\', '"', '\n'}) {
    // The step of 19 yields just the lengths 1 and 20. With a special byte at each position that
    // makes 3 * (1 + 20) = 63 families.
    for (std::size_t length = 1; length <= 20; length += 19) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = special;
        // The number of samples so far makes each name unique, m0 to m62. The page sorts names as
        // text, with m10 before m2, and the map gives the same order.
        const std::string name = "m" + std::to_string(samples.size());
        samples.push_back(
            Sample::New(MetricDescriptor::New(MetricKind::Gauge, name, text, {"v"}), 1, {text}));
        blocks[name] = "# HELP " + name + " " + Escaped(text, false) + "\n# TYPE " + name +
                       " gauge\n" + name + "{v=\"" + Escaped(text, true) + "\"} 1\n";
      }
    }
  }
  std::string expected;
  for (const auto& [name, block] : blocks) expected += block;
  EXPECT_EQ(Scrape(*RegistryOf({samples}), std::nullopt, std::nullopt).body, expected);
}

// Aims at the longest output for a given input: the lowest double takes 24 characters, and the
// first label value consists only of bytes that double when escaped, so its 6 bytes become 12. A
// line buffer sized too small would cut or corrupt these lines.
TEST(ExpositionTest, WritesTheLongestLinesWhole) {
  const double lowest = std::numeric_limits<double>::lowest();
  const auto bare = MetricDescriptor::New(MetricKind::Gauge, "my.metric", "h", {});
  const auto labelled = MetricDescriptor::New(MetricKind::Gauge, "my.metric", "h", {"a.b", "c"});
  auto registry = RegistryOf(
      {{Sample::New(bare, lowest), Sample::New(labelled, lowest, {"\"\\\n\"\\\n", "\\"})}});
  // A quoted metric name needs the braces even when the sample has no labels.
  const HttpAnswer quoted = Scrape(*registry, "text/plain;escaping=allow-utf-8", std::nullopt);
  EXPECT_EQ(quoted.body,
            "# HELP \"my.metric\" h\n# TYPE \"my.metric\" gauge\n"
            "{\"my.metric\"} -1.7976931348623157e+308\n"
            "{\"my.metric\",\"a.b\"=\"\\\"\\\\\\n\\\"\\\\\\n\",c=\"\\\\\"} "
            "-1.7976931348623157e+308\n");
  // Here it is the names that grow: my.metric has 9 characters and U__my_2e_metric has 15. The
  // sample without labels goes back to having no braces.
  const HttpAnswer values = Scrape(*registry, "text/plain;escaping=values", std::nullopt);
  EXPECT_EQ(values.body,
            "# HELP U__my_2e_metric h\n# TYPE U__my_2e_metric gauge\n"
            "U__my_2e_metric -1.7976931348623157e+308\n"
            "U__my_2e_metric{U__a_2e_b=\"\\\"\\\\\\n\\\"\\\\\\n\",c=\"\\\\\"} "
            "-1.7976931348623157e+308\n");
}

}  // namespace
}  // namespace quillmon::metrics

namespace quillmon::metrics {
namespace {

// Overlapping scrapes share only the registry; each must see the same page.
TEST(ExpositionConcurrencyTest, OverlappingScrapesGiveTheSamePage) {
  const auto registry = HardwareRegistry();
  // Mixes text and protobuf, plain and compressed, so that different encoders and compressors run
  // at the same time. A null acceptEncoding stands for a request without that header.
  const struct {
    const char* accept;
    const char* acceptEncoding;
  } requests[] = {
      {"text/plain", nullptr},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited",
       "zstd"},
      {"application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=text",
       "gzip"},
      {"text/plain;escaping=allow-utf-8", nullptr},
  };
  const auto scrape = [&](const auto& request) {
    return Scrape(*registry, request.accept,
                  request.acceptEncoding ? std::optional<std::string_view>(request.acceptEncoding)
                                         : std::nullopt);
  };
  // The reference bodies come from scrapes made one after another, before a thread starts.
  // Compressed bodies are compared as raw bytes, so equal input has to compress to equal output.
  std::vector<std::string> expected;
  for (const auto& request : requests) expected.push_back(scrape(request).body);

  std::atomic<int> mismatches = 0;
  std::vector<std::jthread> threads;
  for (std::size_t t = 0; t < std::size(requests); ++t) {
    // The index is copied because the loop changes t while the thread runs. The other names are
    // captured by reference and are declared before the threads, so they outlive them.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Threads only count mismatches, in an atomic; the single expectation is checked on the
        // main thread.
        if (scrape(requests[t]).body != expected[t]) ++mismatches;
      }
    });
  }
  // Destroying a jthread joins it, so all scrapes have finished before the count is read.
  threads.clear();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace quillmon::metrics
