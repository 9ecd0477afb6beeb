#include "util/base64.h"

#include <gtest/gtest.h>

namespace quillmon {
namespace {

TEST(Base64Test, DecodesStandardPaddedTextOnly) {
  const struct {
    std::string_view text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWxpY2U6d29uZGVybGFuZA==", "alice:wonderland"},
      {"+/+/", "\xfb\xff\xbf"},
      {"YQ", std::nullopt},    // padding missing
      {"YQ=", std::nullopt},   // length not a multiple of four
      {"Y===", std::nullopt},  // too much padding
      {"YR==", std::nullopt},  // bits beyond the last byte
      {"YW=j", std::nullopt},  // padding inside
      {"-_-_", std::nullopt},  // URL alphabet
      {"YWJj\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.decoded) << c.text;
}

}  // namespace
}  // namespace quillmon
