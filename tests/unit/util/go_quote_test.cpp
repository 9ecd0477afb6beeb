#include "util/go_quote.h"

#include <gtest/gtest.h>

namespace quillmon {
namespace {

TEST(GoQuoteTest, EscapesLikeGo) {
  const struct {
    std::string input;
    std::string quoted;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"tab\tnew\nline\r", R"("tab\tnew\nline\r")"},
      {std::string("\a\b\f\v", 4), R"("\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b[0m\x7f", R"("\x1b[0m\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xfe", R"("bad\xff\xfe")"},
      {"\xc3", R"("\xc3")"},
      {"\xc2\x85", R"("\u0085")"},
      {"\xef\xbb\xbf", R"("\ufeff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(GoQuote(c.input), c.quoted) << c.input;
}

TEST(GoQuoteTest, QuotesListsInGoSyntax) {
  EXPECT_EQ(GoQuoteList({}), "[]string{}");
  EXPECT_EQ(GoQuoteList({"a", "b\"c"}), R"([]string{"a", "b\"c"})");
}

}  // namespace
}  // namespace quillmon
