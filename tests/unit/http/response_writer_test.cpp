/*
 * Drives a writer through status, header and body calls and checks what it reports. The first
 * status stays, whether set outright or implied by a write. Bodies are read twice, from the writer
 * and then from the answer taken out of it, which must agree.
 */
#include "http/response_writer.h"

#include <gtest/gtest.h>

namespace quillmon::http {
namespace {

TEST(ResponseWriterTest, FirstStatusCountsAndWriteImpliesOk) {
  ResponseWriter implied;
  implied.Write("x");
  implied.WriteHeader(500);
  EXPECT_EQ(implied.Status(), 200u);

  ResponseWriter explicitStatus;
  explicitStatus.WriteHeader(404);
  explicitStatus.WriteHeader(200);
  explicitStatus.Write("x");
  EXPECT_EQ(explicitStatus.Status(), 404u);
}

TEST(ResponseWriterTest, HeadersAreSetReplacedAndFoundWithoutRegardToCase) {
  ResponseWriter writer;
  writer.SetHeader("Content-Type", "text/plain");
  writer.SetHeader("X-Other", "1");
  writer.SetHeader("content-type", "text/html");
  EXPECT_EQ(writer.Header("CONTENT-TYPE"), "text/html");
  // Three calls set two distinct names, so a count of 3 would mean the differently cased name was
  // added instead of replaced.
  EXPECT_EQ(writer.Headers().size(), 2u);
  writer.DeleteHeader("x-other");
  EXPECT_FALSE(writer.Header("X-Other").has_value());
}

TEST(ResponseWriterTest, SharedAndMovedBodiesComposeWithLaterWrites) {
  const auto fixed = std::make_shared<const std::string>("fixed");
  const struct {
    std::string name;
    // The lambdas below capture nothing, so they convert to this plain function pointer, which
    // also fixes their auto parameter types.
    void (*write)(ResponseWriter&, const std::shared_ptr<const std::string>&);
    std::string body;
    bool sharesTheFixedBytes;
  } cases[] = {
      {"shared alone", [](auto& w, const auto& f) { w.WriteShared(f); }, "fixed", true},
      {"shared then text",
       [](auto& w, const auto& f) {
         w.WriteShared(f);
         w.Write(std::string_view("+more"));
       },
       "fixed+more", false},
      {"text then shared",
       [](auto& w, const auto& f) {
         w.Write(std::string_view("pre+"));
         w.WriteShared(f);
       },
       "pre+fixed", false},
      {"moved then moved",
       [](auto& w, const auto&) {
         w.Write(std::string("one"));
         w.Write(std::string("two"));
       },
       "onetwo", false},
  };
  for (const auto& c : cases) {
    ResponseWriter writer;
    c.write(writer, fixed);
    EXPECT_EQ(writer.Body(), c.body) << c.name;
    // No case calls WriteHeader, so the 200 has to come from the body writes, WriteShared alone
    // included.
    EXPECT_EQ(writer.Status(), 200u) << c.name;
    const HttpAnswer answer = writer.TakeAnswer();
    // This compares pointers, not text: only a lone WriteShared must hand on the very same string
    // object.
    EXPECT_EQ(answer.sharedBody == fixed, c.sharesTheFixedBytes) << c.name;
    EXPECT_EQ(answer.Body(), c.body) << c.name;
  }
}

}  // namespace
}  // namespace quillmon::http
