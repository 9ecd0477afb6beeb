/*
 * Checks the JSON string encoder and then the health handler whose body contains a configured
 * name. The handler is called directly on Request objects, so routing plays no part in the
 * results.
 */
#include "http/healthz.h"

#include <gtest/gtest.h>

#include "http/json.h"

namespace quillmon::http {
namespace {

TEST(JsonStringTest, EscapesQuotesControlsHtmlAndBadUtf8) {
  // Valid UTF-8 passes through unchanged, except for U+2028 and U+2029, which are escaped. Invalid
  // bytes are replaced one by one, so the two in the last case give two replacement characters.
  const struct {
    std::string_view text;
    std::string_view json;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"a<b>c&d", R"("a\u003cb\u003ec\u0026d")"},
      {"line\nfeed\r\ttab", R"("line\nfeed\r\ttab")"},
      {std::string_view("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {"\x7f", "\"\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"bad\xff\xfe!", R"("bad\ufffd\ufffd!")"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.text), c.json) << c.text;
}

TEST(HealthzTest, AnswersEveryMethodWithTheJsonBody) {
  const auto handler = HealthzHandler("quillmon");
  // One handler serves all the methods, with a new Request each time so that no earlier answer can
  // show through.
  for (const std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
    Request request;
    request.request.method = method;
    request.request.path = "/healthz";
    handler(request);
    EXPECT_EQ(request.writer.Status(), 200u) << method;
    EXPECT_EQ(request.writer.Header("Content-Type"), "application/json") << method;
    EXPECT_EQ(request.writer.Body(),
              "{\"status\":\"ok\",\"message\":\"quillmon is running normally.\"}\n")
        << method;
  }
}

TEST(HealthzTest, EscapesTheNameForHtml) {
  // The doubled backslashes below belong to the C++ literal; the body itself holds one before each
  // "u003c", "u0026" and "u003e".
  const auto handler = HealthzHandler("<q&m>");
  Request request;
  handler(request);
  EXPECT_EQ(request.writer.Body(),
            "{\"status\":\"ok\",\"message\":\"\\u003cq\\u0026m\\u003e is running normally.\"}\n");
}

}  // namespace
}  // namespace quillmon::http
