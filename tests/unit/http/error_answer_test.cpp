/*
 * Pins the exact status, headers and body of the error answers by running each writing function on
 * a fresh ResponseWriter and reading the result back. No server or router takes part.
 */
#include "http/error_answer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>

namespace quillmon::http {
namespace {

TEST(ErrorAnswerTest, WriteErrorAnswersPlainTextWithALineBreak) {
  ResponseWriter writer;
  // Stands for a length set for an earlier body. The error text is 22 bytes long, so keeping 99
  // would make the client wait for bytes that never come.
  writer.SetHeader("Content-Length", "99");
  WriteError(writer, "Internal Server Error", 500);
  EXPECT_EQ(writer.Status(), 500u);
  EXPECT_EQ(writer.Body(), "Internal Server Error\n");
  EXPECT_EQ(writer.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(writer.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(writer.Header("Content-Length").has_value());
}

// Each kind of error answer keeps its own exact bytes: clients compare them.
TEST(ErrorAnswerTest, EachKindOfAnswerHasItsFixedBytes) {
  const struct {
    const char* kind;
    // A common function type lets plain functions and a lambda with fixed arguments share the
    // table.
    std::function<void(ResponseWriter&)> write;
    unsigned status;
    std::string_view contentType;
    std::string_view body;
    // An empty optional demands that the header is absent; it doesn't mean that the header goes
    // unchecked.
    std::optional<std::string_view> noSniff;
  } cases[] = {
      {"not found", NotFound, 404, "text/plain; charset=utf-8", "404 page not found\n", "nosniff"},
      {"refusal", [](ResponseWriter& w) { WriteRefusal(w, "400 Bad Request", 400); }, 400,
       "text/plain; charset=utf-8", "400 Bad Request", std::nullopt},
      {"rate limited", WriteRateLimited, 429, "text/html", "rate limited", std::nullopt},
  };
  for (const auto& c : cases) {
    ResponseWriter writer;
    c.write(writer);
    EXPECT_EQ(writer.Status(), c.status) << c.kind;
    EXPECT_EQ(writer.Header("Content-Type"), c.contentType) << c.kind;
    EXPECT_EQ(writer.Body(), c.body) << c.kind;
    EXPECT_EQ(writer.Header("X-Content-Type-Options"), c.noSniff) << c.kind;
  }
}

}  // namespace
}  // namespace quillmon::http
