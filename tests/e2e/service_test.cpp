// The real binary, started as a user would, on its default address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/exporter_process.h"
#include "support/http_client.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

constexpr const char* kListening = "Listening and serving quillmon on [http://127.0.0.1:9124]\n";
constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

// Log lines are plain "level=... msg=..." lines on standard error until the
// log file is set up.
std::string Msg(std::string_view message) {
  return "msg=\"" + std::string(message) + "\"";
}

class ServiceTest : public ::testing::Test {
 protected:
  ExporterProcess Exporter() {
    return ExporterProcess({.binary = QUILLMON_BINARY, .args = {}, .workDir = dir_.Root()});
  }

  FixtureTree dir_;
};

TEST_F(ServiceTest, ServesEveryRoute) {
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  EXPECT_EQ(address->host, "127.0.0.1");
  EXPECT_EQ(address->port, 9124);

  const struct {
    std::string_view method;
    std::string_view target;
    unsigned status;
    std::string_view contentType;
    std::string_view body;  // checked when not empty
  } cases[] = {
      {"GET", "/healthz", 200, "application/json",
       "{\"status\":\"ok\",\"message\":\"quillmon is running normally.\"}\n"},
      {"GET", "/", 200, "text/html; charset=UTF-8", ""},
      {"GET", "/favicon.ico", 200, "image/x-icon", ""},
      {"GET", "/metrics", 200, kTextType, ""},
      {"POST", "/metrics", 200, kTextType, ""},
      {"GET", "/metrics/", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/nothing", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "/index.html", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"GET", "//healthz", 301, "text/html; charset=utf-8", ""},
  };
  HttpClient client(address->host, address->port);
  for (const auto& c : cases) {
    const auto answer = client.Send(c.method, c.target);
    ASSERT_TRUE(answer.has_value()) << c.target << ": " << answer.error().Message();
    EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer->Header("Content-Type"), c.contentType) << c.method << " " << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(answer->body, c.body) << c.target;
    }
  }

  const auto page = client.Get("/");
  ASSERT_TRUE(page.has_value());
  EXPECT_THAT(page->body, HasSubstr("<title>quillmon</title>"));
  EXPECT_THAT(page->body, HasSubstr("<a href=\"/metrics\">Metrics</a>"));
  EXPECT_THAT(page->body, HasSubstr("<p class=\"version\">Version: 1.0.0</p>"));
  const auto icon = client.Get("/favicon.ico");
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->body.size(), 4286u);
  const auto moved = client.Get("//healthz");
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->Header("Location"), "/healthz");
  const auto head = client.Head("/metrics");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->status, 200u);
  EXPECT_TRUE(head->body.empty());
}

TEST_F(ServiceTest, StopsGracefullyOnATerminationSignal) {
  const struct {
    int signal;
    std::string_view name;
    int count;  // signals sent back to back
  } cases[] = {
      {SIGTERM, "terminated", 1},
      {SIGINT, "interrupt", 1},
      {SIGTERM, "terminated", 3},
  };
  for (const auto& c : cases) {
    auto exporter = Exporter();
    ASSERT_TRUE(exporter.Start());
    ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
    for (int i = 0; i < c.count; ++i) exporter.Signal(c.signal);
    const auto end = exporter.WaitExit();
    ASSERT_TRUE(end.has_value()) << c.name;
    EXPECT_EQ(end->exitStatus, 0) << c.name << " x" << c.count;

    EXPECT_EQ(exporter.Stdout(), std::string(kListening) + "Shutting down server...") << c.name;
    const std::string log = exporter.Stderr();
    EXPECT_TRUE(ContainsInOrder(
        log,
        {"level=info msg=\"quillmon version: 1.0.0",
         "level=info " + Msg("Server is running on 127.0.0.1:9124"),
         "level=info " + Msg("quillmon sucessfully setup. SetUp running."),
         "level=info " + Msg("Runing  quillmon"),
         "level=info " + Msg("service received signal: " + std::string(c.name)),
         "level=info " + Msg("Stopping Server"), "level=info " + Msg("Shutting down server..."),
         "level=info " + Msg("Server gracefully stopped"),
         "level=info " + Msg("Exit exporter server completed")}))
        << log;
    EXPECT_EQ(log.find("service received signal"), log.rfind("service received signal")) << log;
  }
}

TEST_F(ServiceTest, PortInUseEndsWithStatusOneAndTheErrorOnStandardError) {
  UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9124);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder.Get(), 1), 0);

  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 1);

  const std::string error = "listen tcp 127.0.0.1:9124: bind: address already in use";
  EXPECT_EQ(exporter.Stdout(), std::string(kListening) + "Shutting down server...");
  const std::string log = exporter.Stderr();
  EXPECT_TRUE(ContainsInOrder(
      log, {"level=error msg=\"ListenAndServe Error: " + error,
            "level=error " + Msg("Run error: " + error), Msg("Stopping Server"),
            Msg("Server gracefully stopped"), Msg("Exit exporter server completed")}))
      << log;
  EXPECT_TRUE(log.ends_with("\n" + error + "\n")) << log;
}

}  // namespace
}  // namespace quillmon::testing
