#include "web/healthz.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmon::web {
namespace {

TEST(HealthzTest, AnswersEveryMethodWithTheJsonBody) {
  const auto handler = HealthzHandler("quillmon");
  for (const std::string method : {"GET", "POST", "PUT", "DELETE", "OPTIONS"}) {
    http::Request request;
    request.method = method;
    request.path = "/healthz";
    handler(request);
    EXPECT_EQ(request.writer.Status(), 200u) << method;
    EXPECT_EQ(request.writer.Header("Content-Type"), "application/json") << method;
    EXPECT_EQ(request.writer.Body(),
              "{\"status\":\"ok\",\"message\":\"quillmon is running normally.\"}\n")
        << method;
  }
}

TEST(HealthzTest, EscapesTheNameForHtml) {
  const auto handler = HealthzHandler("<q&m>");
  http::Request request;
  handler(request);
  EXPECT_EQ(request.writer.Body(),
            "{\"status\":\"ok\",\"message\":\"\\u003cq\\u0026m\\u003e is running normally.\"}\n");
}

// A burst of clients that go away before their health answer is sent: the
// failure is logged with its message and fields, not once per client. (The
// burst takes microseconds; the once-a-second rule itself is shown with a
// controlled clock in the logger's tests.)
TEST(HealthzTest, BurstOfFailedWritesIsLoggedOnceNotPerClient) {
  const auto handler = HealthzHandler("quillmon");
  constexpr int kClients = 500;
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < kClients; ++i) {
    http::Request request;
    request.method = "GET";
    request.path = "/healthz";
    handler(request);
    request.writer.WriteFailed(Error("write: connection reset by peer"));
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "level=error msg=\"Failed to write healthz response to client\" "
      "error=\"write: connection reset by peer\" method=GET path=/healthz";
  EXPECT_EQ(log.substr(0, line.size() + 1), line + "\n") << log;
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n' ? 1 : 0;
  EXPECT_LE(lines, 2u) << log;
}

}  // namespace
}  // namespace quillmon::web
