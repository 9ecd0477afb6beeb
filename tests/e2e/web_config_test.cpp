// The real binary with a web configuration file: basic auth and extra
// headers over plain HTTP, start-up refused for a bad file, and IPv6 listen
// addresses. Each test listens on a free port of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "support/exporter_process.h"
#include "support/http_client.h"
#include "support/prometheus_server.h"
#include "support/socket_address.h"
#include "support/test_server.h"
#include "support/tls_files.h"

namespace quillmon::testing {
namespace {

// Starts the exporter binary on configuration files written to a fixture tree and judges it from
// outside: by its HTTP answers, exit status, output and log. A test writes web.yml if it needs
// one, then calls Exporter, which writes the main configuration and hands back a process still to
// be started. Tests that expect service go on through Start and WaitListening before the first
// request, while the bad-file test waits for the exit instead. Exporter also sets the shared port,
// so it has to run before anything reads that field.
class WebConfigTest : public ::testing::Test {
 protected:
  // The exporter on a free port (at `address` when given), with `args`.
  ExporterProcess Exporter(std::vector<std::string> args, std::string address = "") {
    port_ = FreeLoopbackPort();
    // The log goes into the fixture tree so that a test can read it back once the process has
    // ended.
    std::string yaml = "port: " + std::to_string(port_) +
                       "\nlog:\n  log_path: " + dir_.Path("quillmon.log") + "\n";
    // The quotes keep an address such as "::" a string, since YAML takes a colon at the end of an
    // unquoted value for a key. Without an address the key is left out and the exporter's own
    // default applies.
    if (!address.empty()) yaml += "address: \"" + address + "\"\n";
    dir_.WriteFile("quillmon.yaml", yaml);
    args.insert(args.begin(), {"--config", dir_.Path("quillmon.yaml")});
    return ExporterProcess(
        {.binary = QUILLMON_BINARY, .args = args, .workDir = dir_.Root(), .mounts = {}});
  }

  // What curl gets: the status line's code and the headers, as `curl -i`
  // prints them, then the body.
  std::string Curl(const std::string& url, const std::string& user = "") const {
    // No -L here: a redirect shows up as its own 3xx status line instead of being followed. With
    // --max-time a hung server costs ten seconds and then fails the caller's check of the status
    // line.
    std::string command = "curl -s -g -i --max-time 10 ";
    // An empty user sends no credentials at all, while "alice:" sends an empty password. Both
    // values stand in single quotes for the shell, so neither may contain one.
    if (!user.empty()) command += "-u '" + user + "' ";
    return RunCommand(command + "'" + url + "'").output;
  }

  FixtureTree dir_;
  // Zero until Exporter picks a port; each further call replaces it.
  std::uint16_t port_ = 0;
};

// --web.healthz-without-auth opens exactly /healthz to probes without
// credentials; every other route, and a path that only redirects there,
// still asks for them.
TEST_F(WebConfigTest, HealthzWithoutAuthOpensOnlyTheHealthAnswer) {
  if (!HaveCommand("curl")) GTEST_SKIP() << "curl is missing";
  // Cost 5 means 2^5 = 32 bcrypt rounds, which keeps these checks quick; the flood test uses cost
  // 10, or 1024 rounds.
  dir_.WriteFile("web.yml", "basic_auth_users:\n  alice: " + BcryptHashOf("wonderland", 5) + "\n");
  auto exporter =
      Exporter({"--web.config.file=" + dir_.Path("web.yml"), "--web.healthz-without-auth"});
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  const std::string base = "http://127.0.0.1:" + std::to_string(address->port);

  const std::string health = Curl(base + "/healthz");
  EXPECT_TRUE(health.starts_with("HTTP/1.1 200 OK\r\n")) << health;
  EXPECT_TRUE(health.ends_with("quillmon is running normally.\"}\n")) << health;
  // "//healthz" and "/healthz/" are near misses: matching the open path by prefix, or after
  // tidying up its slashes, would let them through without credentials.
  for (const char* path : {"/metrics", "/", "//healthz", "/healthz/", "/favicon.ico"}) {
    const std::string refused = Curl(base + path);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << path << refused;
  }
  // Shows that the 401 for /metrics above came from the missing credentials and not from a broken
  // route.
  const std::string metrics = Curl(base + "/metrics", "alice:wonderland");
  EXPECT_TRUE(metrics.starts_with("HTTP/1.1 200 OK\r\n")) << metrics.substr(0, 300);
  exporter.Signal(SIGTERM);
  ASSERT_TRUE(exporter.WaitExit().has_value());
}

TEST_F(WebConfigTest, BasicAuthGuardsEveryRouteOverPlainHttp) {
  if (!HaveCommand("curl")) GTEST_SKIP() << "curl is missing";
  dir_.WriteFile("web.yml", "basic_auth_users:\n  alice: " + BcryptHashOf("wonderland", 5) +
                                "\nhttp_server_config:\n  headers:\n"
                                "    X-Frame-Options: deny\n");
  auto exporter = Exporter({"--web.config.file=" + dir_.Path("web.yml")});
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  const std::string base = "http://127.0.0.1:" + std::to_string(address->port);

  // "/nothing" must give 401 and not 404, so the password check has to come before the lookup of
  // the route.
  for (const char* path : {"/metrics", "/healthz", "/", "/favicon.ico", "/nothing"}) {
    SCOPED_TRACE(path);
    // In turn: no credentials, a wrong password that is a prefix of the right one, an unknown user
    // with a valid password, and an empty password. Five paths by four users make 20 refusals.
    for (const char* user : {"", "alice:wonder", "bob:wonderland", "alice:"}) {
      const std::string refused = Curl(base + path, user);
      EXPECT_TRUE(refused.starts_with("HTTP/1.1 401 Unauthorized\r\n")) << user << refused;
      // The line breaks on both sides pin the whole header line, so a longer value, such as one
      // with a realm added, would fail.
      EXPECT_NE(refused.find("\r\nWWW-Authenticate: Basic\r\n"), std::string::npos) << refused;
      EXPECT_NE(refused.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << refused;
      // The blank line that ends the headers is part of the match, so the body is exactly
      // "Unauthorized" and a newline.
      EXPECT_TRUE(refused.ends_with("\r\n\r\nUnauthorized\n")) << refused;
    }
  }
  // The right password, twice: the second is answered from the cache.
  for (int i = 0; i < 2; ++i) {
    const std::string health = Curl(base + "/healthz", "alice:wonderland");
    EXPECT_TRUE(health.starts_with("HTTP/1.1 200 OK\r\n")) << health;
    EXPECT_NE(health.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << health;
    EXPECT_TRUE(health.ends_with("quillmon is running normally.\"}\n")) << health;
  }
  const std::string metrics = Curl(base + "/metrics", "alice:wonderland");
  EXPECT_TRUE(metrics.starts_with("HTTP/1.1 200 OK\r\n")) << metrics.substr(0, 300);
  EXPECT_NE(metrics.find("\n# TYPE "), std::string::npos);

  // The service still stops cleanly.
  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0) << exporter.Stderr();
}

TEST_F(WebConfigTest, AFloodOfWrongPasswordsStarvesNeitherACachedNorAnUncachedUser) {
  // Cost 10, as deployed: a check takes tens of milliseconds.
  dir_.WriteFile("web.yml", "basic_auth_users:\n  alice: " + BcryptHashOf("wonderland", 10) +
                                "\n  bob: " + BcryptHashOf("looking-glass", 10) + "\n");
  auto exporter = Exporter({"--web.config.file=" + dir_.Path("web.yml")});
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  const auto basic = [](std::string_view pair) {
    return HeaderPairs{{"Authorization", BasicAuthorization(pair)}};
  };
  HttpClient alice("127.0.0.1", address->port);
  // This puts alice in the password cache before the flood starts; the later claim that she never
  // waits for the pool rests on it, hence the ASSERTs.
  const auto warm = alice.Get("/metrics", basic("alice:wonderland"));
  ASSERT_TRUE(warm.has_value()) << warm.error().Message();
  ASSERT_EQ(warm->status, 200u);

  // Eight clients, each at an address of its own, send wrong passwords as
  // fast as they are answered, bounded in count and time: together they
  // would take every place of the password check pool.
  constexpr int kAttackers = 8;
  // A budget shared by all eight threads, not one for each.
  constexpr int kMisses = 400;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(8);
  std::atomic<int> sent{0};
  std::atomic<int> refusedOnce{0};
  std::mutex mu;
  std::map<unsigned, int> answers;
  std::vector<std::thread> attackers;
  for (int i = 0; i < kAttackers; ++i) {
    // The index is captured by value because the loop goes on changing it. Everything else is by
    // reference, which holds because the threads are joined before those locals go away.
    attackers.emplace_back([&, i] {
      HttpClient attacker("127.0.0.1", address->port, std::chrono::seconds(10),
                          "127.0.0." + std::to_string(2 + i));
      // The guesses use alice's name, so the flood also shows that failures against a name do not
      // lock out its cached owner.
      const auto wrong = basic("alice:guess" + std::to_string(i));
      std::map<unsigned, int> mine;
      // The old value is compared, so tickets 0 to 399 pass and at most 400 requests go out,
      // however the threads interleave.
      while (sent++ < kMisses && std::chrono::steady_clock::now() < deadline) {
        const auto answer = attacker.Get("/metrics", wrong);
        // Zero stands for no answer at all, which the check of the statuses below rejects.
        const unsigned status = answer ? answer->status : 0;
        // True only for a thread's first 401, so the counter rises once per client and stops at
        // eight.
        if (++mine[status] == 1 && status == 401) ++refusedOnce;
      }
      std::lock_guard lock(mu);
      for (const auto& [status, count] : mine) answers[status] += count;
    });
  }
  // Meanwhile the cached user scrapes without waiting for the pool.
  std::vector<unsigned> aliceStatuses;
  // Statuses are collected here and compared after the join. An ASSERT at this point would return
  // while threads are still joinable, and destroying those ends the whole test program.
  for (int i = 0; i < 10; ++i) {
    const auto page = alice.Get("/metrics", basic("alice:wonderland"));
    aliceStatuses.push_back(page ? page->status : 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Once every attacking address has had a wrong password checked, a
  // valid user not yet cached is checked on its first try: those
  // addresses may no longer take the places kept for the others.
  while (refusedOnce.load() < kAttackers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(refusedOnce.load(), kAttackers);
  // Bob's password has not been sent before, so his request needs a real check while the flood may
  // still be running, and he gets a single try.
  HttpClient bob("127.0.0.1", address->port);
  const auto first = bob.Get("/metrics", basic("bob:looking-glass"));
  const auto health = alice.Get("/healthz", basic("alice:wonderland"));
  // After the join, answers can be read without the lock and ASSERTs may return early again.
  for (auto& attacker : attackers) attacker.join();

  EXPECT_EQ(aliceStatuses, std::vector<unsigned>(10, 200u));
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  EXPECT_EQ(first->status, 200u) << first->body;
  ASSERT_TRUE(health.has_value());
  EXPECT_EQ(health->status, 200u);
  // Every miss is refused: checked and found wrong, or turned away at once.
  int total = 0;
  for (const auto& [status, count] : answers) {
    EXPECT_TRUE(status == 401u || status == 429u) << status << " x" << count;
    total += count;
  }
  // Both kinds must occur: without a 429 the flood never filled the pool and the test proved
  // nothing. A status that was never seen is inserted as zero, so the check fails plainly.
  EXPECT_GT(answers[401], 0);
  EXPECT_GT(answers[429], 0);
  EXPECT_LE(total, kMisses + kAttackers);

  exporter.Signal(SIGTERM);
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 0) << exporter.Stderr();
  // Logged, but not once per miss.
  const std::string log = ReadWholeFile(dir_.Path("quillmon.log"));
  // Read after the exit, so the log is complete. Up to 400 misses may leave at most ten lines of
  // each kind.
  const std::size_t refusals = CountOf(log, "Password check refused with 429");
  EXPECT_GE(refusals, 1u) << log;
  EXPECT_LE(refusals, 10u) << log;
  EXPECT_LE(CountOf(log, "Basic auth refused a wrong user name or password"), 10u) << log;
}

TEST_F(WebConfigTest, BadWebConfigStopsStartUpWithStatusOne) {
  // Without the openssl tool only the two key file cases are skipped; the rest still run.
  const bool openssl = HaveOpensslCli();
  if (openssl) {
    ASSERT_TRUE(MakeSelfSignedCertificate(dir_.Path("a.crt"), dir_.Path("a.key"), "a"));
    ASSERT_TRUE(MakeSelfSignedCertificate(dir_.Path("b.crt"), dir_.Path("b.key"), "b"));
  }
  const std::string web = dir_.Path("web.yml");
  const std::string tls = "tls_server_config:\n  cert_file: " + dir_.Path("a.crt") + "\n";
  // A bcrypt hash opens with "$", a two-character version, "$" and a two-digit cost, so replace(4,
  // 2, "31") turns cost 04 into 31 without computing such a hash.
  const struct {
    std::string yaml;  // none: the file is missing
    std::string problem;
    bool needsOpenssl = false;
  } cases[] = {
      {"", "open " + web + ": no such file or directory"},
      {"basic_auth_users: {alice\n", "yaml: line "},
      {"basic_auth_user:\n  alice: x\n", "line 1: unknown key \"basic_auth_user\" in web config"},
      {"basic_auth_users:\n  alice: wonderland\n",
       "line 2: the password hash of user \"alice\" is not a bcrypt hash"},
      // One wrong password against it would keep a core busy for days.
      {"basic_auth_users:\n  alice: " + BcryptHashOf("x", 4).replace(4, 2, "31") + "\n",
       "line 2: the password hash of user \"alice\" has bcrypt cost 31, above the most allowed "
       "(14)"},
      {"basic_auth_users:\n  bob: " + BcryptHashOf("x", 4).replace(4, 2, "03") + "\n",
       "line 2: the password hash of user \"bob\" has bcrypt cost 3, below the least bcrypt "
       "allows (4)"},
      {tls + "  key_file: " + dir_.Path("none.key") + "\n",
       "key_file: open " + dir_.Path("none.key") + ": no such file or directory", true},
      {tls + "  key_file: " + dir_.Path("b.key") + "\n",
       "key_file \"" + dir_.Path("b.key") + "\" does not match cert_file \"" + dir_.Path("a.crt") +
           "\"",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.problem);
    if (c.needsOpenssl && !openssl) continue;
    if (c.yaml.empty()) {
      dir_.Remove("web.yml");
    } else {
      dir_.WriteFile("web.yml", c.yaml);
    }
    // Here the flag and its value are two arguments; the other tests join them with "=", so both
    // spellings are covered.
    auto exporter = Exporter({"--web.config.file", web});
    ASSERT_TRUE(exporter.Start());
    const auto end = exporter.WaitExit();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitStatus, 1);
    const std::string expected = "web config file \"" + web + "\": ";
    const std::string stderrText = exporter.Stderr();
    // The search for the problem starts at the last occurrence of the prefix, so the same words
    // earlier in the output cannot satisfy it.
    const auto at = stderrText.rfind(expected);
    ASSERT_NE(at, std::string::npos) << stderrText;
    EXPECT_NE(stderrText.find(c.problem, at), std::string::npos) << stderrText;
    EXPECT_EQ(exporter.Stdout().find("Listening and serving"), std::string::npos);
  }
}

TEST_F(WebConfigTest, Ipv6LoopbackIsServedAndPrintedInBrackets) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  auto exporter = Exporter({}, "::1");
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitForStdout(
      "Listening and serving quillmon on [http://[::1]:" + std::to_string(port_) + "]\n"))
      << exporter.Stdout() << exporter.Stderr();
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stderr();
  EXPECT_EQ(address->host, "::1");
  HttpClient client("::1", port_);
  const auto metrics = client.Get("/metrics");
  ASSERT_TRUE(metrics.has_value()) << metrics.error().Message();
  EXPECT_EQ(metrics->status, 200u);
  EXPECT_NE(metrics->body.find("# TYPE "), std::string::npos);
  // Only the IPv6 loopback address listens.
  HttpClient v4("127.0.0.1", port_);
  // No value means that no HTTP answer came back; even an error status would count as listening.
  EXPECT_FALSE(v4.Get("/healthz").has_value());
}

TEST_F(WebConfigTest, UnspecifiedIpv6AddressListensOnEveryAddress) {
  if (!HaveIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address";
  auto exporter = Exporter({}, "::");
  ASSERT_TRUE(exporter.Start());
  const auto address = exporter.WaitListening();
  ASSERT_TRUE(address.has_value()) << exporter.Stdout() << exporter.Stderr();
  EXPECT_NE(exporter.Stdout().find("[http://[::]:" + std::to_string(port_) + "]\n"),
            std::string::npos);
  for (const char* host : {"::1", "127.0.0.1"}) {
    HttpClient client(host, port_);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health.has_value()) << host << ": " << health.error().Message();
    EXPECT_EQ(health->status, 200u) << host;
  }
}

}  // namespace
}  // namespace quillmon::testing
