/*
 * Gathers hand-built samples through a registry and compares the result as text, checking grouping
 * into families, ordering, duplicate detection and error reporting. The usual path is descriptors,
 * then samples, then RegistryOf, whose collectors replay their lists to Gather; the Gathering is
 * then flattened by Series and Messages for comparison. Emission order matters throughout, because
 * the first sample of a name fixes its family's help and kind, and the first copy of a series is
 * the one kept. Sample values mostly serve as tags that show which emitted sample ended up where.
 */
#include "metrics/gatherer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "unit/metrics/fake_collector.h"

namespace quillmon::metrics {
namespace {

using ::testing::ElementsAre;

// Keeps the order of gathering.errors, so a test that compares the result with ElementsAre checks
// the order of the reports as well as their text.
std::vector<std::string> Messages(const Gathering& gathering) {
  std::vector<std::string> messages;
  for (const Error& error : gathering.errors) messages.push_back(error.Message());
  return messages;
}

// "name{v1,v2} value" per sample, in the gathered order.
std::vector<std::string> Series(const Gathering& gathering) {
  std::vector<std::string> series;
  for (const MetricFamily& family : gathering.families) {
    for (const SeriesValue& sample : family.samples) {
      std::string line = family.Name() + "{";
      // A comma follows each pair, the last one included, so expected strings read "{chip=a,}"
      // while a sample without labels gives "{}".
      for (const LabelPair& label : sample.labels) line += label.name + "=" + label.value + ",";
      // The cast drops any fraction, so tests that use this helper need whole values that fit an
      // int; 1.2 and 1.9 would both print as 1.
      series.push_back(line + "} " + std::to_string(static_cast<int>(sample.value)));
    }
  }
  return series;
}

TEST(GathererTest, OrdersFamiliesByNameAndSamplesByLabelValues) {
  const auto temp =
      MetricDescriptor::New(MetricKind::Gauge, "node_temp_celsius", "t", {"chip", "sensor"});
  const auto fan = MetricDescriptor::New(MetricKind::Gauge, "node_fan_rpm", "f", {"chip"});
  const auto up = MetricDescriptor::New(MetricKind::Gauge, "node_up", "u", {});
  // Shares name, help and kind with temp but has another label name, so its samples must join the
  // same family rather than raise an error.
  const auto anyTemp = MetricDescriptor::New(MetricKind::Gauge, "node_temp_celsius", "t", {"zone"});
  // Both collectors contribute to node_temp_celsius and node_fan_rpm, and no list is in sorted
  // order, so the expected result needs merging across collectors as well as sorting.
  auto registry = RegistryOf({
      {Sample::New(temp, 1, {"b", "2"}), Sample::New(temp, 2, {"a", "9"}),
       Sample::New(fan, 3, {"z"}), Sample::New(up, 4)},
      {Sample::New(temp, 5, {"b", "10"}), Sample::New(anyTemp, 6, {"x"}),
       Sample::New(fan, 7, {"Z"})},
  });
  const Gathering gathering = Gather(*registry);
  EXPECT_TRUE(gathering.errors.empty());
  // Upper case comes before lower case in byte order: "Z" is 0x5A and "z" is 0x7A, so the fan
  // sample with value 7 precedes the one with value 3.
  EXPECT_THAT(Series(gathering),
              ElementsAre("node_fan_rpm{chip=Z,} 7", "node_fan_rpm{chip=z,} 3",
                          // fewer labels first, then values byte-wise ("10" < "2")
                          "node_temp_celsius{zone=x,} 6", "node_temp_celsius{chip=a,sensor=9,} 2",
                          "node_temp_celsius{chip=b,sensor=10,} 5",
                          "node_temp_celsius{chip=b,sensor=2,} 1", "node_up{} 4"));
}

TEST(GathererTest, AMovedGatheringKeepsItsSamplesLabels) {
  // Label values past the short-string length live on the heap, so a view
  // into freed storage shows under the address sanitizer. 300 samples of two
  // pairs fill more than one block of pairs; one sample has more pairs than
  // a block holds.
  const auto temp =
      MetricDescriptor::New(MetricKind::Gauge, "node_temp_celsius", "t", {"chip", "sensor"});
  std::vector<std::string> wideNames;
  std::vector<std::string> wideValues;
  for (int i = 0; i < 600; ++i) {
    wideNames.push_back("l" + std::to_string(i));
    wideValues.push_back("a_value_longer_than_fifteen_" + std::to_string(i));
  }
  const auto wide = MetricDescriptor::New(MetricKind::Gauge, "node_wide", "w", wideNames);
  std::vector<Sample> samples;
  for (int i = 0; i < 300; ++i) {
    // The two labels together encode i, which keeps the 300 series distinct: i = 5 gives chip 1
    // and temp1, while i = 9 gives chip 1 and temp2. A repeated pair would be reported as a
    // duplicate and fail the error check below.
    samples.push_back(Sample::New(temp, i,
                                  {"platform_coretemp_" + std::to_string(i % 4),
                                   "temp" + std::to_string(i / 4) + "_with_a_long_name"}));
  }
  samples.push_back(Sample::New(wide, 1, wideValues));
  // The temporary registry pointer is released at the end of this statement, so the checks below
  // read the gathering after this test has let go of the registry and its collectors.
  Gathering moved = Gather(*RegistryOf({std::move(samples)}));
  ASSERT_TRUE(moved.errors.empty());
  // The strings own their text, so this snapshot from before the moves stays a valid reference
  // whatever happens to the storage behind the labels.
  const std::vector<std::string> expected = Series(moved);
  ASSERT_EQ(expected.size(), 301u);
  // Goes through move assignment first and move construction next, since either one could leave
  // labels pointing at storage that did not move along.
  Gathering assigned;
  assigned = std::move(moved);
  const Gathering constructed(std::move(assigned));
  EXPECT_EQ(Series(constructed), expected);
  EXPECT_EQ(expected.front(),
            "node_temp_celsius{chip=platform_coretemp_0,sensor=temp0_with_a_long_name,} 0");
  // "node_wide" sorts after "node_temp_celsius", so the last family holds the single sample with
  // 600 pairs.
  EXPECT_EQ(constructed.families.back().samples.front().labels.size(), 600u);
  // Pairs sort by name: "l99" comes last.
  EXPECT_EQ(constructed.families.back().samples.front().labels[599],
            (LabelPair{"l99", "a_value_longer_than_fifteen_99"}));
}

TEST(GathererTest, SortsSamplesEmittedInAnyOrder) {
  const auto desc = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"a", "b"});
  const auto fewer = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"a"});
  // A fixed pseudo-random order with many short ascending stretches.
  std::vector<std::pair<std::string, std::string>> values;
  // Unsigned 32-bit arithmetic wraps around, so the sequence is well defined and the same on every
  // run.
  std::uint32_t state = 12345;
  for (int i = 0; i < 2000; ++i) {
    state = state * 1103515245 + 12345;
    // The second value lies between i * 1000 and i * 1000 + 999, so no two pairs are equal even
    // though the first value has just 37 choices. Without that, duplicates would be reported as
    // errors.
    values.emplace_back(std::to_string(state % 37), std::to_string((state >> 8) % 1000 + i * 1000));
  }
  std::vector<Sample> samples;
  for (const auto& [a, b] : values) samples.push_back(Sample::New(desc, 0, {a, b}));
  // Emitted last and with a value above any digit string, yet expected first, because a sample
  // with fewer labels goes ahead of the others.
  samples.push_back(Sample::New(fewer, 0, {"zzz"}));
  const Gathering gathering = Gather(*RegistryOf({samples}));
  ASSERT_TRUE(gathering.errors.empty());

  // Pairs of strings compare by the first text and then the second, which is the order expected of
  // the gatherer; it is textual, so "10" comes before "9".
  std::sort(values.begin(), values.end());
  std::vector<std::string> expected = {"node_x{a=zzz,} 0"};
  for (const auto& [a, b] : values) expected.push_back("node_x{a=" + a + ",b=" + b + ",} 0");
  EXPECT_EQ(Series(gathering), expected);
}

// Byte order reads bytes unsigned: an empty value first, UTF-8 after
// ASCII, a shorter value before its extensions.
TEST(GathererTest, OrdersLabelValuesByUnsignedBytes) {
  const auto desc = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"a"});
  // The last literal is split because a hex escape takes all the hex digits that follow it:
  // written in one piece, the "1" would become part of the \xa9 escape.
  const std::vector<std::string> values = {"\xc3\xa9",
                                           "z",
                                           "",
                                           "Z",
                                           "\x7f",
                                           "zz",
                                           "1",
                                           "\xc3\xa9"
                                           "1"};
  std::vector<Sample> samples;
  for (const std::string& value : values) {
    samples.push_back(Sample::New(desc, 0, {value}));
  }
  const Gathering gathering = Gather(*RegistryOf({samples}));
  ASSERT_TRUE(gathering.errors.empty());
  // With signed bytes 0xC3 would be negative and sort before "1"; here it must follow 0x7F, the
  // highest ASCII byte.
  EXPECT_THAT(Series(gathering),
              ElementsAre("node_x{a=,} 0", "node_x{a=1,} 0", "node_x{a=Z,} 0", "node_x{a=z,} 0",
                          "node_x{a=zz,} 0", "node_x{a=\x7f,} 0", "node_x{a=\xc3\xa9,} 0",
                          "node_x{a=\xc3\xa9"
                          "1,} 0"));
}

TEST(GathererTest, RecordsEveryFailedCheckInOrderAndKeepsGathering) {
  const auto temp =
      MetricDescriptor::New(MetricKind::Gauge, "node_temp_celsius", "Temperature.", {"chip"});
  const auto otherHelp =
      MetricDescriptor::New(MetricKind::Gauge, "node_temp_celsius", "Other help.", {"chip"});
  // A separate descriptor with the same content as temp, so its sample must pass the help and kind
  // checks and fail solely as a duplicate of chip "a".
  const auto sameAgain =
      MetricDescriptor::New(MetricKind::Gauge, "node_temp_celsius", "Temperature.", {"chip"});
  const auto tempCounter =
      MetricDescriptor::New(MetricKind::Counter, "node_temp_celsius", "Temperature.", {"chip"});
  const auto tempUntyped =
      MetricDescriptor::New(MetricKind::Untyped, "node_temp_celsius", "Temperature.", {"chip"});
  const auto badName = MetricDescriptor::New(MetricKind::Gauge, "", "x", {});
  const auto events = MetricDescriptor::New(MetricKind::Counter, "node_events_total", "", {});
  const auto eventsUntyped =
      MetricDescriptor::New(MetricKind::Untyped, "node_events_total", "", {});
  // The first sample sets the help and kind that node_temp_celsius is held to. Errors are expected
  // in emission order, running through the first collector's list and then the second's.
  auto registry = RegistryOf({
      {Sample::New(temp, 40, {"a"}), Sample::New(otherHelp, 41, {"b"}), Sample::New(badName, 1),
       Sample::New(temp, 42, {"a", "extra"})},
      {Sample::New(sameAgain, 43, {"a"}), Sample::New(tempCounter, 44, {"c"}),
       Sample::New(events, 7), Sample::New(eventsUntyped, 8), Sample::New(tempUntyped, 45, {"d"})},
  });
  const Gathering gathering = Gather(*registry);
  EXPECT_THAT(
      Messages(gathering),
      ElementsAre(
          R"(collected metric node_temp_celsius label:<name:"chip" value:"b" > gauge:<value:41 >  has help "Other help." but should have "Temperature.")",
          R"("" is not a valid metric name)",
          R"(inconsistent label cardinality: expected 1 label values but got 2 in []string{"a", "extra"})",
          R"(collected metric "node_temp_celsius" { label:<name:"chip" value:"a" > gauge:<value:43 > } was collected before with the same name and label values)",
          R"(collected metric node_temp_celsius label:<name:"chip" value:"c" > counter:<value:44 >  should be a Gauge)",
          R"(collected metric node_events_total untyped:<value:8 >  should be a Counter)",
          R"(collected metric node_temp_celsius label:<name:"chip" value:"d" > untyped:<value:45 >  should be a Gauge)"));
  // What passed is still gathered.
  EXPECT_THAT(Series(gathering),
              ElementsAre("node_events_total{} 7", "node_temp_celsius{chip=a,} 40"));
}

// Collectors that make descriptors per scrape can give one name two kinds.
// The family takes the kind of its first descriptor; every sample of a
// descriptor of another kind is reported, however often it comes back, and
// a help mismatch is reported before a kind mismatch.
TEST(GathererTest, ReportsEverySampleOfADescriptorOfAnotherKind) {
  const auto gauge = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"n"});
  const auto counter = MetricDescriptor::New(MetricKind::Counter, "node_x", "h", {"n"});
  // Differs from the family in both help and kind, yet one message is expected for its sample, the
  // one about help.
  const auto counterOtherHelp =
      MetricDescriptor::New(MetricKind::Counter, "node_x", "other", {"n"});
  // The gauge descriptor returns after rejected counter samples, in the same collector and in the
  // next, and its samples 4 and 7 must still be accepted.
  auto registry = RegistryOf({
      {Sample::New(gauge, 1, {"a"}), Sample::New(counter, 2, {"b"}), Sample::New(counter, 3, {"c"}),
       Sample::New(gauge, 4, {"d"})},
      {Sample::New(counter, 5, {"e"}), Sample::New(counterOtherHelp, 6, {"f"}),
       Sample::New(gauge, 7, {"g"})},
  });
  const Gathering gathering = Gather(*registry);
  EXPECT_THAT(
      Messages(gathering),
      ElementsAre(
          R"(collected metric node_x label:<name:"n" value:"b" > counter:<value:2 >  should be a Gauge)",
          R"(collected metric node_x label:<name:"n" value:"c" > counter:<value:3 >  should be a Gauge)",
          R"(collected metric node_x label:<name:"n" value:"e" > counter:<value:5 >  should be a Gauge)",
          R"(collected metric node_x label:<name:"n" value:"f" > counter:<value:6 >  has help "other" but should have "h")"));
  EXPECT_THAT(Series(gathering), ElementsAre("node_x{n=a,} 1", "node_x{n=d,} 4", "node_x{n=g,} 7"));
  // The rejected counter samples must not open a second family under the same name.
  ASSERT_EQ(gathering.families.size(), 1u);
  EXPECT_EQ(gathering.families[0].Kind(), MetricKind::Gauge);
}

TEST(GathererTest, TellsSeriesApartByLabelNamesAndValues) {
  const auto byChip = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"chip"});
  const auto bySensor = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"sensor"});
  // Its constant label yields the same pair, chip=a, as byChip with the value "a"; whether a label
  // is constant or variable does not make a series different.
  const auto constChip =
      MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {}, {{"chip", "a"}});
  const auto untypedOther = MetricDescriptor::New(MetricKind::Gauge, "node_y", "h", {"chip"});
  auto registry = RegistryOf({{
      Sample::New(byChip, 1, {"a"}),
      Sample::New(bySensor, 2, {"a"}),      // other label name
      Sample::New(untypedOther, 3, {"a"}),  // other metric name
      Sample::New(byChip, 4, {"b"}),
      Sample::New(constChip, 5),  // same series as the first
      Sample::New(bySensor, 6, {"a"}),
  }});
  const Gathering gathering = Gather(*registry);
  ASSERT_EQ(gathering.errors.size(), 2u);
  EXPECT_THAT(gathering.errors[0].Message(),
              ::testing::HasSubstr(R"(value:"a" > gauge:<value:5 >)"));
  EXPECT_THAT(gathering.errors[1].Message(),
              ::testing::HasSubstr(R"(value:"a" > gauge:<value:6 >)"));
  // Label values are compared ahead of label names here: sensor=a comes before chip=b although
  // "chip" is the smaller name.
  EXPECT_THAT(Series(gathering), ElementsAre("node_x{chip=a,} 1", "node_x{sensor=a,} 2",
                                             "node_x{chip=b,} 4", "node_y{chip=a,} 3"));
}

TEST(GathererTest, ReportsEveryLaterCopyOfASeriesInEmissionOrder) {
  const auto x = MetricDescriptor::New(MetricKind::Gauge, "node_x", "h", {"n"});
  const auto y = MetricDescriptor::New(MetricKind::Gauge, "node_y", "h", {"n"});
  std::vector<Sample> samples;
  // Fills node_x with 3000 distinct series, "0" to "2999", so the copies emitted later repeat
  // series from far back, such as "17", as well as the latest one.
  for (int i = 0; i < 3000; ++i) {
    samples.push_back(Sample::New(x, i, {std::to_string(i)}));
  }
  const auto xCounter = MetricDescriptor::New(MetricKind::Counter, "node_x", "h", {"n"});
  const auto emit = [&](const DescriptorPtr& desc, double value, const char* label) {
    samples.push_back(Sample::New(desc, value, {label}));
  };
  emit(y, 1, "b");
  emit(x, 2, "2999");  // copy
  emit(y, 3, "a");
  emit(xCounter, 4, "new");  // kind mismatch
  emit(y, 5, "b");           // copy
  emit(x, 6, "17");          // copy
  emit(y, 7, "b");           // copy again
  const Gathering gathering = Gather(*RegistryOf({samples}));
  // "<first label value> copy|other" per error.
  std::vector<std::string> found;
  for (const Error& error : gathering.errors) {
    const std::string& text = error.Message();
    // The offset 7 is the length of value:" and moves past the opening quote. The sample's own
    // number is printed without quotes, so the first match is the label value.
    const std::size_t start = text.find("value:\"") + 7;
    found.push_back(text.substr(start, text.find('"', start) - start) +
                    (text.ends_with("same name and label values") ? " copy" : " other"));
  }
  EXPECT_THAT(found, ElementsAre("2999 copy", "new other", "b copy", "17 copy", "b copy"));
  ASSERT_EQ(gathering.families.size(), 2u);
  // The two copies and the kind mismatch add nothing to the 3000 original series.
  EXPECT_EQ(gathering.families[0].samples.size(), 3000u);
  // The series "b" was emitted with 1, 5 and 7; the first value is kept.
  EXPECT_THAT(Series(gathering).back(), "node_y{n=b,} 1");
}

// Collectors may make a descriptor per device at each scrape and drop it
// once its sample is emitted; a later descriptor at the freed address is
// another family's and must be taken as such.
TEST(GathererTest, TellsApartDescriptorsMadeAndDroppedPerSample) {
  class PerSampleDescriptors : public Metric {
   public:
    void Collect(SampleSink& sink) override {
      for (int i = 0; i < 200; ++i) {
        // Even i goes to node_even and odd i to node_odd, so neighbouring samples belong to
        // different families and each family ends up with 100.
        auto desc =
            MetricDescriptor::New(MetricKind::Gauge, i % 2 ? "node_odd" : "node_even", "h", {"n"});
        sink.Emit(Sample::New(std::move(desc), i, {std::to_string(i)}));
      }
    }
  };
  // RegistryOf is no use here: it takes finished samples, whose descriptors would all exist before
  // the gathering starts.
  auto registry = NewRegistry();
  registry->Register(std::make_shared<PerSampleDescriptors>());
  const Gathering gathering = Gather(*registry);
  EXPECT_TRUE(gathering.errors.empty());
  ASSERT_EQ(gathering.families.size(), 2u);
  for (const MetricFamily& family : gathering.families) {
    EXPECT_EQ(family.samples.size(), 100u) << family.Name();
    // The value is the loop index, so its parity tells which name the sample was emitted under. A
    // sample filed under the wrong family shows up here even if the counts still match.
    const int parity = family.Name() == "node_odd" ? 1 : 0;
    for (const SeriesValue& sample : family.samples) {
      EXPECT_EQ(static_cast<int>(sample.value) % 2, parity) << family.Name();
    }
  }
}

}  // namespace
}  // namespace quillmon::metrics
