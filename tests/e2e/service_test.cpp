// The real binary, started as a user would, on its default address.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "support/exporter_process.h"
#include "support/http_client.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

using ::testing::HasSubstr;

// Tests compare the whole of standard output with this line plus "Shutting down server..." and no
// final newline, so one more byte written there fails them. It is expected even when the port is
// taken, so it does not show that the bind succeeded.
constexpr const char* kListening = "Listening and serving quillmon on [http://127.0.0.1:9124]\n";
constexpr const char* kTextType = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores";

constexpr const char* kDefaultLogPath = "/var/log/marlo-exporter/quillmon.log";

// Log lines are plain "level=... msg=..." lines on standard error until the
// log file is set up; from then on they go to the file, as
// "[LEVEL] <time>  [<source>:<line>]:  <message>".
std::vector<std::string> FileLines(std::string_view level,
                                   const std::vector<std::string>& messages) {
  // Gives two pieces per message, in message order, leaving out the time and source between them
  // because those vary from run to run. FileLines("INFO", {"Stopping Server"}) yields "[INFO] "
  // and "]:  Stopping Server\n".
  std::vector<std::string> pieces;
  for (const auto& message : messages) {
    pieces.push_back("[" + std::string(level) + "] ");
    pieces.push_back("]:  " + message + "\n");
  }
  return pieces;
}

// Runs the binary with no arguments and reads back what that run added to the shared default log.
// SetUp notes the log's size before the process starts, and LogFileTail reads from that offset and
// moves it forward, so a second call returns only newer text. Port 9124 and the log path are
// fixed, so these tests cannot run beside each other or beside another instance.
class ServiceTest : public ::testing::Test {
 protected:
  // With no configuration file the log goes to its default path, which
  // other runs share: the test reads only what its own run appended.
  void SetUp() override {
    std::error_code missing;
    logStart_ = std::filesystem::file_size(kDefaultLogPath, missing);
    // On failure file_size returns the largest uintmax_t, not zero. Without this reset, a log
    // first created by this run would be read from far past its end.
    if (missing) logStart_ = 0;
  }

  ExporterProcess Exporter() {
    // The empty args matter: no --config is passed, so the address and log path are the binary's
    // own defaults.
    return ExporterProcess({.binary = QUILLMON_BINARY, .args = {}, .workDir = dir_.Root()});
  }

  std::string LogFileTail() {
    // A file rotated meanwhile is read from its start.
    std::error_code missing;
    // If the file is missing, the size is the largest uintmax_t, so the offset stays; the stream
    // then fails to open and the result is an empty string.
    if (std::filesystem::file_size(kDefaultLogPath, missing) < logStart_) logStart_ = 0;
    std::ifstream in(kDefaultLogPath, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(logStart_));
    std::ostringstream content;
    content << in.rdbuf();
    // Moves past what was just read: from offset 1000, a tail of 250 bytes leaves 1250 for the
    // next call. The signal test relies on this to keep each case's lines apart.
    logStart_ += content.str().size();
    return content.str();
  }

  FixtureTree dir_;
  std::uintmax_t logStart_ = 0;
};

TEST_F(ServiceTest, ServesEveryRoute) {
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  EXPECT_EQ(address->host, "127.0.0.1");
  EXPECT_EQ(address->port, 9124);

  // Paths match exactly: a trailing slash gives 404, while a doubled leading slash is redirected
  // to the single-slash path. POST on the metrics page is answered like GET.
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
    // Rows with an empty body check only status and content type; the index page and the icon get
    // checks of their own below.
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

// Each case starts a fresh process, and the stop must end in status 0 with the full sequence of
// stop lines in the log file.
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
    // Pending signals of the same number merge, so three sent back to back may arrive as one, two
    // or three. The expectations below hold for each of these.
    for (int i = 0; i < c.count; ++i) exporter.Signal(c.signal);
    const auto end = exporter.WaitExit();
    ASSERT_TRUE(end.has_value()) << c.name;
    EXPECT_EQ(end->exitStatus, 0) << c.name << " x" << c.count;

    EXPECT_EQ(exporter.Stdout(), std::string(kListening) + "Shutting down server...") << c.name;
    EXPECT_THAT(exporter.Stderr(), HasSubstr("level=info msg=\"quillmon version: 1.0.0"));
    // Read only after WaitExit, so the last stop lines have already been written.
    const std::string log = LogFileTail();
    EXPECT_TRUE(ContainsInOrder(
        log, FileLines("INFO", {"Server is running on 127.0.0.1:9124",
                                "quillmon sucessfully setup. SetUp running.", "Runing  quillmon",
                                "service received signal: " + std::string(c.name),
                                "Stopping Server", "Shutting down server...",
                                "Server gracefully stopped", "Exit exporter server completed"})))
        << log;
    // The first and last occurrence being the same position means the line was logged once, even
    // for the case that sends three signals. A missing line would also compare equal, but the
    // ordered check above catches that.
    EXPECT_EQ(log.find("service received signal"), log.rfind("service received signal")) << log;
  }
}

TEST_F(ServiceTest, WithTheDefaultsTheLogFileGetsTheStartUpLinesInItsLayout) {
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  exporter.Signal(SIGTERM);
  ASSERT_TRUE(exporter.WaitExit().has_value());

  // "[INFO] 2026-12-15T07:16:02.123456789+01:00  [src/service/server.cpp:78]:  Server ..."
  const std::string log = LogFileTail();
  // PartialMatch searches anywhere, so the leading group ties the match to the start of a line.
  // The fraction is optional and may not end in zero: ".12" matches, ".120" does not, and a whole
  // second has no fraction at all.
  const RE2 line(R"((?:^|\n)\[INFO\] \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d*[1-9])?(Z|[+-]\d\d:\d\d))"
                 R"(  \[src/service/server\.cpp:\d+\]:  Server is running on 127\.0\.0\.1:9124\n)");
  EXPECT_TRUE(RE2::PartialMatch(log, line)) << log;
  // Lines logged before the file was set up stay on standard error.
  EXPECT_THAT(exporter.Stderr(), HasSubstr("level=error msg=\"Failed to read config file: "));
  EXPECT_THAT(log, ::testing::Not(HasSubstr("Failed to read config file")));
  // This notice comes after the log file is set up, so it lands there and not on standard error.
  // It needs a host with no configuration file at that default path.
  EXPECT_THAT(log, HasSubstr("]:  /etc/marlo-exporter/quillmon.yaml file not found\n"));
}

TEST_F(ServiceTest, PortInUseEndsWithStatusOneAndTheErrorOnStandardError) {
  // Must stay open until the exporter has exited; closing it earlier would free the port and let
  // the service start.
  UniqueFd holder(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9124);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(holder.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // On Linux a listening socket makes a second bind to the same address fail even if that one sets
  // SO_REUSEADDR.
  ASSERT_EQ(::listen(holder.Get(), 1), 0);

  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  // No signal is sent and WaitListening is not called: the process has to end by itself after the
  // failed bind.
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 1);

  const std::string error = "listen tcp 127.0.0.1:9124: bind: address already in use";
  EXPECT_EQ(exporter.Stdout(), std::string(kListening) + "Shutting down server...");
  const std::string log = LogFileTail();
  // The same error is logged twice at ERROR level, the first time followed by an empty line, and
  // the usual stop lines still follow.
  EXPECT_TRUE(ContainsInOrder(
      log, {"[ERROR] ", "]:  ListenAndServe Error: " + error + "\n\n", "[ERROR] ",
            "]:  Run error: " + error + "\n", "]:  Stopping Server\n",
            "]:  Server gracefully stopped\n", "]:  Exit exporter server completed\n"}))
      << log;
  // The leading newline requires the bare error, without level or prefix, to be a whole line and
  // the last one on standard error.
  EXPECT_TRUE(exporter.Stderr().ends_with("\n" + error + "\n")) << exporter.Stderr();
}

}  // namespace
}  // namespace quillmon::testing
