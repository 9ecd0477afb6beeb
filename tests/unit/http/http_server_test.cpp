/*
 * Runs real servers on loopback and talks to them over TCP, checking answers, refused input,
 * timeouts, shutdown and the handling of listening sockets; address parsing is tested without a
 * server. RouterFor builds the web routes around a metrics registry, while the test of throwing
 * handlers uses a bare router. Hung scrapes are staged with a collector that signals when it is
 * entered and then waits for a release, so a test knows when the scrape is stuck and chooses when
 * it goes on. The tests at the end pass raw descriptors to the server and check which remain open.
 */
#include "http/http_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "http/listen_address.h"
#include "metrics/metric.h"
#include "support/promtool.h"
#include "support/raw_connection.h"
#include "support/sample_registry.h"
#include "support/test_server.h"
#include "web/routes.h"

namespace quillmon::http {
namespace {

using ::testing::HasSubstr;
using testing::HttpClient;
using testing::TestServer;

// A limit for waits that should end far sooner; it turns a hang into a failed test.
constexpr auto kBound = std::chrono::seconds(10);

// A one-shot event whose wait gives up after kBound.
class Event {
 public:
  // The flag is never cleared, so a Set before the Wait is not lost and a second Set changes
  // nothing.
  void Set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    cv_.notify_all();
  }
  // Returns false when the time ran out with the event still unset. The predicate absorbs spurious
  // wakeups.
  bool Wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kBound, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool set_ = false;
};

// A collector whose first Collect stops until released, as a sensor whose
// driver hangs would; later scrapes pass straight through.
class StuckOnceCollector : public metrics::Metric {
 public:
  void Collect(metrics::SampleSink& sink) override {
    // exchange returns the old value, so exactly one caller sees false even when scrapes run at
    // the same time on different threads.
    if (!stuckOnce_.exchange(true)) {
      entered.Set();
      // The result is ignored: without a release the collector goes on after kBound instead of
      // holding its thread forever.
      release.Wait();
      // Set before the sample is emitted, so it marks the end of the hang and not the end of the
      // scrape.
      finished.Set();
    }
    sink.Emit(metrics::Sample::New(desc_, 1));
  }

  Event entered;
  Event release;
  Event finished;

 private:
  std::atomic<bool> stuckOnce_{false};
  metrics::DescriptorPtr desc_ =
      metrics::MetricDescriptor::New(metrics::MetricKind::Gauge, "node_test_up", "Up.", {});
};

std::shared_ptr<Router> RouterFor(std::shared_ptr<const metrics::Registry> registry) {
  return std::make_shared<Router>(web::NewRouter({.name = "quillmon",
                                                  .version = "1",
                                                  .metricsPath = "/metrics",
                                                  .registry = std::move(registry)}));
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Must stay declared before server_, whose initializer uses it.
  std::shared_ptr<metrics::Registry> registry_ = testing::SampleRegistry();
  TestServer server_{RouterFor(registry_)};
};

TEST_F(HttpServerTest, HeadGetsTheHeadersOfGetWithoutABody) {
  ASSERT_TRUE(server_.Listening());
  auto client = server_.Client();
  // Covers pages of different kinds, so that HEAD is compared with GET on each; the status is
  // compared and not fixed here.
  for (const std::string_view target : {"/", "/healthz", "/favicon.ico", "/metrics", "/nothing"}) {
    const auto get = client.Get(target);
    ASSERT_TRUE(get.has_value()) << target << ": " << get.error().Message();
    // The same connection carries on: a body sent after HEAD would break the
    // next answer.
    const auto head = client.Head(target);
    ASSERT_TRUE(head.has_value()) << target << ": " << head.error().Message();
    EXPECT_EQ(head->status, get->status) << target;
    EXPECT_EQ(head->Header("Content-Type"), get->Header("Content-Type")) << target;
    // HEAD has to announce the length that GET's body really had. For /metrics this needs two
    // scrapes of the same size, which the fixed sample registry gives.
    EXPECT_EQ(head->Header("Content-Length"), std::to_string(get->body.size())) << target;
    EXPECT_TRUE(head->body.empty()) << target;
  }
  // One more GET on the same connection catches stray bytes left by the last HEAD.
  const auto after = client.Get("/healthz");
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->status, 200u);
}

TEST_F(HttpServerTest, PostToTheMetricsPathIsServedLikeGet) {
  auto client = server_.Client();
  const auto get = client.Get("/metrics");
  const auto post = client.Post("/metrics", "ignored=1");
  ASSERT_TRUE(get.has_value());
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->status, 200u);
  // The form body sent with POST has no effect on the page.
  EXPECT_EQ(post->body, get->body);
  EXPECT_THAT(post->body, HasSubstr("node_test_errors_total{kind=\"correctable\"} 3\n"));
}

TEST_F(HttpServerTest, MetricsPagePassesTheNegotiatedHeadersThrough) {
  auto client = server_.Client();
  const auto plain = client.Get("/metrics");
  const auto gzip = client.Get("/metrics", {{"Accept-Encoding", "gzip"}});
  ASSERT_TRUE(plain.has_value());
  ASSERT_TRUE(gzip.has_value());
  EXPECT_FALSE(plain->Header("Content-Encoding").has_value());
  EXPECT_EQ(gzip->Header("Content-Encoding"), "gzip");
  // 1f 8b are the first two bytes of every gzip stream. The length checked next is that of the
  // compressed bytes.
  EXPECT_TRUE(gzip->body.starts_with("\x1f\x8b"));
  EXPECT_EQ(gzip->Header("Content-Length"), std::to_string(gzip->body.size()));
}

TEST_F(HttpServerTest, PromtoolAcceptsAScrapeOverHttp) {
  auto client = server_.Client();
  const auto page = client.Get("/metrics");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->status, 200u);
  // Gauges, counters, untyped values and escaped label values and help.
  for (const std::string_view line :
       {"# TYPE node_test_temp_celsius gauge\n", "# TYPE node_test_errors_total counter\n",
        "# TYPE node_test_raw untyped\n",
        "# HELP node_test_errors_total Errors counted \\\\ by the test\\ncollector.\n",
        "node_test_info{path=\"C:\\\\dir\\nnext\",vendor=\"ACME \\\"Corp\\\"\"} 1\n"}) {
    EXPECT_THAT(page->body, HasSubstr(line));
  }
  const auto check = testing::PromtoolCheckMetrics(page->body);
  EXPECT_EQ(check.exitStatus, 0) << check.output;
  // Exit status 0 is not enough: a remark printed by promtool fails the test as well.
  EXPECT_EQ(check.output, "") << page->body;
}

TEST_F(HttpServerTest, RefusesBadRequestsAndClosesTheConnection) {
  // The header case sends 81920 bytes of one field. The body case announces 2000000 bytes but
  // sends none, so 413 has to come from Content-Length alone, without waiting for the body.
  const struct {
    std::string name;
    std::string bytes;
    unsigned status;
  } cases[] = {
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad escape", "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"relative target", "GET healthz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
      {"huge header",
       "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(80 * 1024, 'a') + "\r\n\r\n", 431},
      {"huge body", "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 2000000\r\n\r\n", 413},
  };
  for (const auto& c : cases) {
    // A new connection for each case, since the server closes the one that carried the bad
    // request.
    auto client = server_.Client();
    const auto answer = client.SendRaw(c.bytes);
    ASSERT_TRUE(answer.has_value()) << c.name << ": " << answer.error().Message();
    EXPECT_EQ(answer->status, c.status) << c.name;
    EXPECT_EQ(answer->Header("Connection"), "close") << c.name;
    EXPECT_TRUE(client.ServerClosed()) << c.name;
  }
}

TEST_F(HttpServerTest, AnswersExpectContinueBeforeTheBody) {
  auto client = server_.Client();
  // Sends the headers alone. Reading a 100 here proves that the server answers before any of the
  // four announced bytes arrive.
  const auto interim = client.SendRaw(
      "POST /healthz HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
  ASSERT_TRUE(interim.has_value());
  EXPECT_EQ(interim->status, 100u);
  const auto final = client.SendRaw("body");
  ASSERT_TRUE(final.has_value());
  EXPECT_EQ(final->status, 200u);
  EXPECT_EQ(final->Header("Content-Type"), "application/json");
}

TEST_F(HttpServerTest, ListenReportsAnAddressInUse) {
  const std::string address = "127.0.0.1:" + std::to_string(server_.Port());
  // The fixture's server already holds this port, so binding it again has to fail.
  HttpServer second(address, RouterFor(registry_));
  const auto listened = second.Listen();
  ASSERT_FALSE(listened.has_value());
  EXPECT_EQ(listened.error().Message(), "listen tcp " + address + ": bind: address already in use");
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndEndsServing) {
  auto idle = server_.Client();
  // One answered request leaves the connection open and idle, which is the state that Shutdown
  // must clean up.
  ASSERT_TRUE(idle.Get("/healthz").has_value());
  const auto outcome = server_.Shutdown(kBound);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ShutdownOutcome::Graceful);
  EXPECT_TRUE(server_.Served().has_value());
  EXPECT_TRUE(idle.ServerClosed());
  // A new client can no longer get an answer once the listener is gone.
  EXPECT_FALSE(server_.Client().Get("/healthz").has_value());
}

TEST(ListenAddressTest, ParsesHostAndPort) {
  // An empty host means every address, written as [::], and port 0 is accepted. localhost resolves
  // to the IPv4 loopback address here, not to ::1.
  const struct {
    std::string_view address;
    std::string_view endpoint;
  } good[] = {
      {"127.0.0.1:9124", "127.0.0.1:9124"},
      {"[::1]:80", "[::1]:80"},
      {":0", "[::]:0"},
      {"localhost:9124", "127.0.0.1:9124"},
  };
  for (const auto& c : good) {
    const auto endpoint = ResolveListenAddress(c.address);
    ASSERT_TRUE(endpoint.has_value()) << c.address << ": " << endpoint.error().Message();
    std::ostringstream text;
    text << *endpoint;
    EXPECT_EQ(text.str(), c.endpoint);
  }
  // Ports must lie within 0 to 65535, so 70000 and -1 fail, as does an empty one. An IPv6 address
  // needs brackets, because in ::1:9124 the port cannot be told from the address. Names under
  // .invalid are reserved and never resolve.
  const struct {
    std::string_view address;
    std::string_view error;
  } bad[] = {
      {"127.0.0.1:70000", "listen tcp: address 70000: invalid port"},
      {"127.0.0.1:-1", "listen tcp: address -1: invalid port"},
      {"127.0.0.1:", "listen tcp: address : invalid port"},
      {"::1:9124", "listen tcp: address ::1:9124: too many colons in address"},
      {"nohost", "listen tcp: address nohost: missing port in address"},
      {"no-such-host.invalid:1", "listen tcp: lookup no-such-host.invalid: no such host"},
  };
  for (const auto& c : bad) {
    const auto endpoint = ResolveListenAddress(c.address);
    ASSERT_FALSE(endpoint.has_value()) << c.address;
    EXPECT_EQ(endpoint.error().Message(), c.error);
  }
}

// Puts the stuck collector into an otherwise empty registry. The tests create their servers as
// locals, so a server is destroyed before the registry and collector held here.
class StuckScrapeTest : public ::testing::Test {
 protected:
  StuckScrapeTest() { registry_->Register(collector_); }
  // Lets go of a scrape that still waits when a test ends early; after a normal release this does
  // nothing.
  ~StuckScrapeTest() override { collector_->release.Set(); }

  // Starts a scrape on a thread of its own; it stays stuck until released.
  std::future<Result<testing::HttpResponse>> StartStuckScrape(std::uint16_t port) {
    // launch::async forces a real thread. A deferred task would not start until get(), and the
    // wait for entered below would run out. The port is captured by value because the thread
    // outlives this call.
    auto scrape = std::async(std::launch::async, [port] {
      HttpClient client("127.0.0.1", port);
      return client.Get("/metrics");
    });
    // Once this returns, the scrape is known to be inside the collector, so tests need no sleep to
    // get there.
    EXPECT_TRUE(collector_->entered.Wait());
    return scrape;
  }

  std::shared_ptr<metrics::Registry> registry_ = metrics::NewRegistry();
  std::shared_ptr<StuckOnceCollector> collector_ = std::make_shared<StuckOnceCollector>();
};

TEST_F(StuckScrapeTest, ConcurrentStuckScrapeDelaysNeitherHealthNorOtherScrapes) {
  TestServer server(RouterFor(registry_));
  auto stuck = StartStuckScrape(server.Port());

  auto client = server.Client();
  const auto health = client.Get("/healthz");
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200u);
  // A second scrape passes through the same collector, which stops its first caller only.
  const auto other = client.Get("/metrics");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->status, 200u);
  EXPECT_THAT(other->body, HasSubstr("node_test_up 1\n"));
  // A zero wait merely polls: the first scrape is still stuck, so both answers above were given
  // during the hang.
  EXPECT_NE(stuck.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  collector_->release.Set();
  const auto answer = stuck.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200u);
  EXPECT_THAT(answer->body, HasSubstr("node_test_up 1\n"));
}

TEST_F(StuckScrapeTest, ConcurrentShutdownWaitsForTheScrapeInProgress) {
  TestServer server(RouterFor(registry_));
  auto stuck = StartStuckScrape(server.Port());
  // Runs on its own thread because Shutdown blocks until the scrape is done, and this thread has
  // to release it.
  auto shutdown = std::async(std::launch::async, [&server] { return server.Shutdown(kBound); });
  // The listener closes first; only then is the scrape let go.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // Each round opens a new connection; the first failure shows that the listener has closed and
  // the shutdown has begun. Releasing earlier could let the scrape finish before Shutdown was
  // called.
  while (server.Client().Get("/healthz").has_value() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  collector_->release.Set();

  const auto answer = stuck.get();
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 200u);
  // The answer is still delivered in full, but the connection is not kept alive during a shutdown.
  EXPECT_EQ(answer->Header("Connection"), "close");
  const auto outcome = shutdown.get();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ShutdownOutcome::Graceful);
}

TEST_F(StuckScrapeTest, ConcurrentShutdownGivesUpAtTheDeadlineAndLeavesTheScrapeBehind) {
  auto server = std::make_unique<TestServer>(RouterFor(registry_));
  auto stuck = StartStuckScrape(server->Port());
  // The collector stays stuck far longer than 50 ms, so the deadline has to end the wait.
  const auto outcome = server->Shutdown(std::chrono::milliseconds(50));
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, ShutdownOutcome::TimedOut);
  // Serving ends without an error even though the shutdown timed out.
  EXPECT_TRUE(server->Served().has_value());
  // The abandoned scrape's connection goes with the server.
  server.reset();
  // The client gets an error instead of an answer, as its connection was cut while the collector
  // was still waiting.
  EXPECT_FALSE(stuck.get().has_value());
  // The stuck scrape finishes after its server has gone: its answer is
  // dropped without touching anything of the server's.
  collector_->release.Set();
  // Proves that the abandoned thread really went on after the server's destruction, so the late
  // finish is exercised.
  EXPECT_TRUE(collector_->finished.Wait());
}

TEST(HttpServerTimeoutTest, SlowRequestsAndIdleKeptAliveConnectionsAreClosed) {
  const auto registry = testing::SampleRegistry();
  // Short limits keep the test quick, and both lie far below kBound, so a close by the server can
  // be told from the client giving up.
  TestServer server(RouterFor(registry), {.requestReadTimeout = std::chrono::milliseconds(300),
                                          .idleTimeout = std::chrono::milliseconds(600)});
  ASSERT_TRUE(server.Listening());

  // A header that never ends, and a connection that never sends a byte.
  for (const std::string_view sent : {"GET /healthz HTTP/1.1\r\nHost: x", ""}) {
    testing::RawConnection slow(server.Port(), kBound);
    ASSERT_TRUE(slow.Connected());
    const auto outcome = slow.Exchange(sent);
    // Not timed out means that the server ended the connection. Nothing received means that it did
    // so without sending an error answer.
    EXPECT_FALSE(outcome.timedOut) << sent;
    EXPECT_EQ(outcome.received, "") << sent;
  }

  // Answered, then kept alive only while idle for less than the timeout.
  auto client = server.Client();
  const auto answer = client.Get("/healthz");
  ASSERT_TRUE(answer.has_value()) << answer.error().Message();
  EXPECT_EQ(answer->status, 200u);
  // No further request is sent, so the connection sits idle until the 600 ms run out.
  EXPECT_TRUE(client.ServerClosed());
}

TEST(HttpServerFailureTest, AHandlerThatThrowsFailsOnlyItsOwnRequest) {
  Router router;
  // Both throwing handlers are blocking routes, so the exception arises on a worker and has to be
  // turned into an answer there.
  router.Handle(
      "/oom", [](Request&) { throw std::bad_alloc(); }, Router::Dispatch::Blocking);
  router.Handle(
      "/broken", [](Request&) { throw std::runtime_error("broken"); }, Router::Dispatch::Blocking);
  router.Handle("/healthz", [](Request& request) { request.writer.Write("ok"); });
  TestServer server(std::make_shared<Router>(std::move(router)));
  ASSERT_TRUE(server.Listening());
  auto client = server.Client();
  // Running out of memory is told apart as 503; another exception gives a plain 500, whose body
  // does not repeat the exception's text.
  const struct {
    std::string_view target;
    unsigned status;
    std::string body;
  } cases[] = {
      {"/oom", 503, "503 Service Unavailable: out of memory\n"},
      {"/broken", 500, "500 Internal Server Error\n"},
  };
  for (const auto& c : cases) {
    const auto answer = client.Get(c.target);
    ASSERT_TRUE(answer.has_value()) << c.target << ": " << answer.error().Message();
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->body, c.body) << c.target;
    // The same client is used again, so this also shows that the failed request did not cost the
    // connection.
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health.has_value()) << health.error().Message();
    EXPECT_EQ(health->body, "ok");
  }
}

}  // namespace
}  // namespace quillmon::http

namespace quillmon::http {
namespace {

// A TCP socket on a free loopback port; listening when `listen` is set.
int LoopbackSocket(bool listen) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zeroed, so the port is 0 and the kernel picks a free one at bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
  if (listen && ::listen(fd, 8) != 0) return -1;
  return fd;
}

bool FdOpen(int fd) {
  // F_GETFD fails on a closed descriptor. The numbers are reused, so the check has to come before
  // anything else opens a file or socket.
  return ::fcntl(fd, F_GETFD) != -1;
}

TEST(HttpServerListenersTest, AdoptRefusesWhatIsNotAListeningTcpSocketAndClosesIt) {
  // Only the read end is handed over: a valid descriptor, but not a socket.
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ::close(pipeFds[1]);
  // A stream socket of the wrong family, which gets past the first check and fails the one for
  // TCP.
  int unixFds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, unixFds), 0);
  ::close(unixFds[1]);
  const int unlistened = LoopbackSocket(false);
  ASSERT_GE(unlistened, 0);
  const struct {
    int fd;
    std::string message;
  } cases[] = {
      {pipeFds[0],
       fmt::format("listening socket fd {}: socket operation on non-socket", pipeFds[0])},
      {unixFds[0], fmt::format("listening socket fd {}: not a TCP socket", unixFds[0])},
      {unlistened, fmt::format("listening socket fd {}: not listening", unlistened)},
  };
  const auto registry = testing::SampleRegistry();
  for (const auto& c : cases) {
    // No addresses of its own, so Adopt is the only source of listeners.
    HttpServer server(std::vector<std::string>{}, RouterFor(registry), {}, {});
    // Adopt takes over the descriptor even when it fails, which is why the test does not close it
    // afterwards.
    const auto adopted = server.Adopt({c.fd});
    ASSERT_FALSE(adopted.has_value()) << c.message;
    EXPECT_EQ(adopted.error().Message(), c.message);
    EXPECT_FALSE(FdOpen(c.fd)) << c.message;
  }
  // A good socket after a bad one is closed too: all or none.
  const int good = LoopbackSocket(true);
  const int bad = LoopbackSocket(false);
  HttpServer server(std::vector<std::string>{}, RouterFor(registry), {}, {});
  // The bad socket comes first, so closing the good one requires going through the whole list
  // after the failure.
  EXPECT_FALSE(server.Adopt({bad, good}).has_value());
  EXPECT_FALSE(FdOpen(good));
  EXPECT_TRUE(server.ListeningAddresses().empty());
}

TEST(HttpServerListenersTest, ServesEveryListenerAndBindsAllOrNone) {
  const auto registry = testing::SampleRegistry();
  const int passed = LoopbackSocket(true);
  ASSERT_GE(passed, 0);
  // Port 0 twice gives two different free ports, so the same text can be listed twice without a
  // clash.
  HttpServer server(std::vector<std::string>{"127.0.0.1:0", "127.0.0.1:0"}, RouterFor(registry), {},
                    {});
  ASSERT_TRUE(server.Listen().has_value());
  // Adds to the listeners that Listen has bound: two plus one makes the three addresses expected
  // below.
  ASSERT_TRUE(server.Adopt({passed}).has_value());
  const std::vector<std::string> addresses = server.ListeningAddresses();
  ASSERT_EQ(addresses.size(), 3u);
  // Serve blocks until the shutdown, so it needs a thread of its own.
  auto served = std::async(std::launch::async, [&] { return server.Serve(); });
  for (const std::string& address : addresses) {
    SCOPED_TRACE(address);
    const auto port = static_cast<std::uint16_t>(std::stoi(address.substr(address.rfind(':') + 1)));
    HttpClient client("127.0.0.1", port);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health.has_value()) << health.error().Message();
    EXPECT_EQ(health->status, 200u);
  }
  const auto outcome = server.Shutdown(kBound);
  ASSERT_TRUE(outcome.has_value());
  // Checked with a limit first, because get() would wait without one.
  ASSERT_EQ(served.wait_for(kBound), std::future_status::ready);
  EXPECT_TRUE(served.get().has_value());

  // The second address is taken: the first one is given back.
  const int taken = LoopbackSocket(true);
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // Asks the kernel which port it chose; it comes back in network byte order, hence the ntohs
  // below.
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length), 0);
  const std::string takenAddress = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  // The free address is listed first, so it is already bound when the second one fails and has to
  // be undone.
  HttpServer blocked(std::vector<std::string>{"127.0.0.1:0", takenAddress}, RouterFor(registry), {},
                     {});
  const auto listened = blocked.Listen();
  ASSERT_FALSE(listened.has_value());
  EXPECT_EQ(listened.error().Message(),
            "listen tcp " + takenAddress + ": bind: address already in use");
  EXPECT_TRUE(blocked.ListeningAddresses().empty());
  ::close(taken);
}

}  // namespace
}  // namespace quillmon::http
