#include "metrics/sample.h"

#include <gtest/gtest.h>

namespace quillmon::metrics {
namespace {

std::string Names(const std::vector<LabelPair>& labels) {
  std::string names;
  for (const LabelPair& label : labels) names += label.name + "=" + label.value + ",";
  return names;
}

// Label names are checked when the descriptor is made and label values when
// the sample is; the first failure is the sample's error.
TEST(SampleTest, ChecksLabelNamesAndValues) {
  const struct {
    std::vector<std::string> variable;
    std::vector<LabelPair> constant;
    std::vector<std::string> values;
    std::string error;  // empty: made without error
  } cases[] = {
      {{"a", "b"}, {}, {"1", "2"}, ""},
      {{"a", "a"},
       {},
       {"1", "2"},
       R"(duplicate label names in constant and variable labels for metric "m")"},
      {{"a"},
       {{"a", "1"}},
       {"2"},
       R"(duplicate label names in constant and variable labels for metric "m")"},
      {{""}, {}, {"1"}, R"("" is not a valid label name for metric "m")"},
      {{"__x"}, {}, {"1"}, R"("__x" is not a valid label name for metric "m")"},
      {{}, {{"__x", "1"}}, {}, R"("__x" is not a valid label name for metric "m")"},
      {{"b\xff"}, {}, {"1"}, R"("b\xff" is not a valid label name for metric "m")"},
      {{"a"}, {{"b", "\xc3("}}, {"ok"}, R"(label value "\xc3(" is not valid UTF-8)"},
      {{"a", "b"}, {}, {"ok", "\xc3("}, R"(label value "\xc3(" is not valid UTF-8)"},
      // Past whole words of ASCII, and across a word's end.
      {{"a"}, {}, {"abcdefgh\xff"}, R"(label value "abcdefgh\xff" is not valid UTF-8)"},
      {{"a"},
       {},
       {"ab\xff"
        "defghijklmnopq"},
       R"(label value "ab\xffdefghijklmnopq" is not valid UTF-8)"},
      {{"a"},
       {},
       {"abcdefghijklmnop\xc3("},
       R"(label value "abcdefghijklmnop\xc3(" is not valid UTF-8)"},
      {{"a", "b"}, {}, {"abcdefg\xc3\xa9", "abcdefgh\xe2\x9c\x93"}, ""},
      {{"a"}, {}, {"abcdefg\xe2\x9c"}, R"(label value "abcdefg\xe2\x9c" is not valid UTF-8)"},
      // The count is checked before the values.
      {{"a"},
       {},
       {"\xff", "x"},
       R"(inconsistent label cardinality: expected 1 label values but got 2 in []string{"\xff", "x"})"},
  };
  for (const auto& c : cases) {
    const auto desc = MetricDescriptor::New(MetricKind::Gauge, "m", "h", c.variable, c.constant);
    const Sample sample = Sample::New(desc, 1, c.values);
    EXPECT_EQ(sample.Ok() ? "" : sample.Err()->Message(), c.error) << Names(c.constant);
    if (!c.error.empty()) {
      EXPECT_TRUE(sample.Labels().empty());
    }
  }
}

// Variable and constant labels come out merged and sorted by name byte-wise,
// whatever their order in the descriptor, for every sample of it.
TEST(SampleTest, MergesVariableAndConstantLabelsSortedByName) {
  const auto desc = MetricDescriptor::New(MetricKind::Gauge, "m", "h", {"zone", "Chip", "b", "a_"},
                                          {{"host", "h1"}, {"a", "c1"}, {"_", "c2"}});
  for (const char* zone : {"z1", "z2"}) {
    const Sample sample = Sample::New(desc, 1, {zone, "C", "B", "A"});
    ASSERT_TRUE(sample.Ok());
    EXPECT_EQ(Names(sample.Labels()),
              std::string("Chip=C,_=c2,a=c1,a_=A,b=B,host=h1,zone=") + zone + ",");
  }
  const auto onlyConstant =
      MetricDescriptor::New(MetricKind::Gauge, "m", "h", {}, {{"y", "1"}, {"x", "2"}});
  EXPECT_EQ(Names(Sample::New(onlyConstant, 1).Labels()), "x=2,y=1,");
}

}  // namespace
}  // namespace quillmon::metrics
