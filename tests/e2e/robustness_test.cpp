// The real binary under load and bad input, bounded in count and time and
// over loopback only: many idle connections, malformed and oversized
// requests. Each test ends by stopping the service with SIGTERM, which must
// end it with status 0.
#include <signal.h>
#include <sys/resource.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/open_files.h"
#include "support/page_series.h"
#include "support/raw_connection.h"
#include "support/running_exporter.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;
using namespace std::string_literals;

constexpr auto kBound = std::chrono::seconds(10);

class RobustnessTest : public ::testing::Test {
 protected:
  void StartExporter(std::vector<std::string> args = {}) {
    exporter_.emplace(QUILLMON_BINARY, RunningExporter::Options{
                                           .args = std::move(args), .mounts = {}, .procFiles = {}});
    ASSERT_TRUE(exporter_->Start());
  }

  // A scrape and a health answer on fresh connections, both whole.
  void ExpectServing(const std::string& when) {
    HttpClient client = exporter_->Client(kBound);
    const auto page = client.Get("/metrics");
    ASSERT_TRUE(page.has_value()) << when << ": " << page.error().Message();
    EXPECT_EQ(page->status, 200u) << when;
    EXPECT_THAT(page->body, HasSubstr("\n" + FirstCpuSample("node_perf_context_switches_total")))
        << when;
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health.has_value()) << when << ": " << health.error().Message();
    EXPECT_EQ(health->status, 200u) << when;
  }

  std::optional<RunningExporter> exporter_;
};

TEST_F(RobustnessTest, ServesWhileTwoThousandConnectionsStayIdle) {
  constexpr int kIdle = 2000;
  if (!RaiseOpenFilesLimit(kIdle + 256)) GTEST_SKIP() << "open-files hard limit too low";
  // Room for every idle connection: beyond the cap new ones would be closed.
  StartExporter({"--web.max-connections=" + std::to_string(kIdle + 16)});

  // Half never send a byte; half stop in the middle of a request's header.
  std::vector<RawConnection> idle;
  idle.reserve(kIdle);
  for (int i = 0; i < kIdle; ++i) {
    idle.emplace_back(exporter_->Port(), kBound);
    ASSERT_TRUE(idle.back().Connected()) << "connection " << i;
    if (i % 2 == 1) {
      ASSERT_TRUE(idle.back().Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: te"))
          << "connection " << i;
    }
  }
  // The listener takes connections in order: these answers come after it
  // accepted every idle one.
  for (int round = 0; round < 5; ++round) ExpectServing("with idle connections open");

  EXPECT_TRUE(exporter_->Stop());
}

TEST_F(RobustnessTest, RefusesOrClosesMalformedAndOversizedRequests) {
  const std::string big(1 << 20, 'a');
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"garbage request line", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"},
      {"words for a request line", "HELLO THERE\r\n\r\n"},
      {"invalid method", "G@T /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"unknown version", "GET /metrics HTTP/7.3\r\nHost: 127.0.0.1\r\n\r\n"},
      {"NUL in the target", "GET /metr\0ics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"s},
      {"target not in origin form", "GET http://[::1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"header line without colon", "GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"},
      {"one MiB header", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + big + "\r\n\r\n"},
      {"one MiB target", "GET /" + big + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"bad chunk size",
       "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "zz\r\nhello\r\n0\r\n\r\n"},
      {"chunk longer than its size",
       "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\nhello\r\n0\r\n\r\n"},
      {"content length not a number",
       "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ten\r\n\r\n"},
      {"two content lengths",
       "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nContent-Length: "
       "2\r\n\r\nab"},
      {"body past the limit",
       "POST /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2097152\r\n\r\n" + big},
  };
  StartExporter();

  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    const auto& c = cases[i % std::size(cases)];
    RawConnection connection(exporter_->Port(), kBound);
    ASSERT_TRUE(connection.Connected()) << c.name;
    const auto outcome = connection.Exchange(c.bytes);
    EXPECT_FALSE(outcome.timedOut) << c.name << ": neither answered nor closed";
    if (outcome.status) {
      EXPECT_GE(*outcome.status, 400u) << c.name << ":\n" << outcome.received;
      EXPECT_LT(*outcome.status, 500u) << c.name << ":\n" << outcome.received;
    } else {
      EXPECT_EQ(outcome.received, "") << c.name << ": not an HTTP answer";
    }
    if (i % std::size(cases) == std::size(cases) - 1) ExpectServing("after " + c.name);
  }
  ExpectServing("after every malformed request");
  EXPECT_TRUE(exporter_->Process().Running());
  EXPECT_TRUE(exporter_->Stop());
}

}  // namespace
}  // namespace quillmon::testing
