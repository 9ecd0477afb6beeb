// The real binary serving TLS from a web configuration file, judged by real
// clients (curl, Python's ssl module, openssl s_client, a Prometheus
// server); several listen addresses at once; and sockets passed the way
// systemd passes them. Each test listens on free ports of its own.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/openssl_library.h"
#include "support/command_output.h"
#include "support/exporter_process.h"
#include "support/prometheus_server.h"
#include "support/raw_connection.h"
#include "support/socket_address.h"
#include "support/test_server.h"
#include "support/tls_files.h"
#include "util/unique_fd.h"

namespace quillmon::testing {
namespace {

// The first line of curl's output ("HTTP/1.1 200 OK"), or curl's exit
// status when no answer came.
std::string StatusLine(const std::string& output) {
  // Without a line break find returns npos, and the whole output is returned.
  return output.substr(0, output.find("\r\n"));
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveOpensslCli()) GTEST_SKIP() << "the openssl command is missing";
    if (!HaveCommand("curl")) GTEST_SKIP() << "curl is missing";
    // The name "first" is what the rotation test later expects to see presented.
    ASSERT_TRUE(MakeSelfSignedCertificate(Path("server.crt"), Path("server.key"), "first"));
  }

  std::string Path(const std::string& name) const { return dir_.Path(name); }

  // A web configuration with the server's certificate and `extra` lines.
  void WriteWebConfig(const std::string& extra = "") {
    // The extra text follows the TLS block directly. Lines indented by two spaces therefore extend
    // tls_server_config, as client_auth_type does, while unindented ones open a section of their
    // own, as basic_auth_users does.
    dir_.WriteFile("web.yml", "tls_server_config:\n  cert_file: " + Path("server.crt") +
                                  "\n  key_file: " + Path("server.key") + "\n" + extra);
  }

  // The exporter with the web configuration on a free port, and `args`;
  // with `mounts` made in a mount namespace of its own.
  ExporterProcess Exporter(std::vector<std::string> args = {}, std::vector<Mount> mounts = {}) {
    port_ = FreeLoopbackPort();
    dir_.WriteFile("quillmon.yaml", "port: " + std::to_string(port_) + "\nlog:\n  log_path: " +
                                        Path("quillmon.log") + "\n  level: " + logLevel_ + "\n");
    args.insert(args.begin(),
                {"--config", Path("quillmon.yaml"), "--web.config.file", Path("web.yml")});
    return ExporterProcess({.binary = QUILLMON_BINARY,
                            .args = args,
                            .workDir = dir_.Root(),
                            .mounts = std::move(mounts)});
  }

  std::string Url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }

  // What curl prints with -i, trusting the server's certificate; `more` are
  // further curl options.
  CommandOutput Curl(const std::string& url, const std::string& more = "") const {
    // The -g option stops curl from treating the brackets of "[::1]" as a pattern, and -i puts the
    // status line and headers in the output, where StatusLine and the header checks look. The time
    // limit keeps a stuck server from hanging the test.
    return RunCommand("curl -s -g -i --max-time 10 --cacert '" + Path("server.crt") + "' " + more +
                      " '" + url + "'");
  }

  // The common name of the certificate the server presents now.
  std::string PresentedName() const {
    // Each call opens a new connection, so the answer reflects what the server presents at that
    // moment. Empty standard input ends s_client after the handshake. It carries on when
    // verification fails, so this works even when server.crt on disk no longer matches what is
    // served.
    return CommonNameOf(RunCommand("openssl s_client -connect 127.0.0.1:" + std::to_string(port_) +
                                   " </dev/null 2>/dev/null")
                            .output);
  }

  static void StopCleanly(ExporterProcess& exporter) {
    exporter.Signal(SIGTERM);
    const auto end = exporter.WaitExit();
    // A failed ASSERT here leaves only this helper, so the calling test goes on with its next
    // statement.
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitStatus, 0) << exporter.Stderr();
  }

  FixtureTree dir_;
  std::uint16_t port_ = 0;
  std::string logLevel_ = "info";
};

// The first bytes of a ClientHello: a handshake record's header, whose body
// never comes.
constexpr std::string_view kHalfAHello{"\x16\x03\x01\x02\x00", 5};

TEST_F(TlsTest, BasicAuthOverTlsWithCurlAndPython) {
  // The hash goes into the file and the plain password into the requests, so the server has to
  // verify one against the other.
  WriteWebConfig("basic_auth_users:\n  alice: " + BcryptHashOf("wonderland", 5) + "\n");
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  EXPECT_NE(exporter.Stdout().find("Listening and serving quillmon on [https://127.0.0.1:" +
                                   std::to_string(port_) + "]\n"),
            std::string::npos)
      << exporter.Stdout();

  for (const char* path : {"/metrics", "/healthz"}) {
    SCOPED_TRACE(path);
    // Three refusals: no credentials, a wrong password for a known user, and an unknown user with
    // the password that is right for alice. All must look the same to the client.
    for (const char* user : {"", "-u alice:wonder", "-u bob:wonderland"}) {
      const std::string refused = Curl(Url(path), user).output;
      EXPECT_EQ(StatusLine(refused), "HTTP/1.1 401 Unauthorized") << user << refused;
      EXPECT_NE(refused.find("\r\nWWW-Authenticate: Basic\r\n"), std::string::npos) << refused;
    }
    const std::string served = Curl(Url(path), "-u alice:wonderland").output;
    EXPECT_EQ(StatusLine(served), "HTTP/1.1 200 OK") << served.substr(0, 300);
  }
  // Python verifies the certificate against the same file, by host name.
  const std::string python =
      "python3 -c 'import base64, http.client, ssl, sys\n"
      "context = ssl.create_default_context(cafile=sys.argv[1])\n"
      "for auth in (None, \"alice:nope\", \"alice:wonderland\"):\n"
      "    c = http.client.HTTPSConnection(\"localhost\", int(sys.argv[2]), context=context)\n"
      "    headers = {\"Authorization\": \"Basic \" + base64.b64encode(auth.encode()).decode()} "
      "if auth else {}\n"
      "    c.request(\"GET\", \"/metrics\", headers=headers)\n"
      "    r = c.getresponse()\n"
      "    body = r.read()\n"
      "    print(r.status, r.version, b\"# TYPE \" in body)\n"
      "' '" +
      Path("server.crt") + "' " + std::to_string(port_);
  // The script prints one line for each attempt: no credentials, wrong password, right password.
  // Python reports HTTP/1.1 as version 11, and the last field tells whether the body holds
  // metrics, so a refusal that leaked the page would show as True. Connecting to "localhost"
  // passes the host name check because the certificate lists that name. Without python3 only this
  // part is left out.
  if (HaveCommand("python3")) {
    const auto answers = RunCommand(python);
    EXPECT_EQ(answers.output, "401 11 False\n401 11 False\n200 11 True\n") << answers.output;
  }
  StopCleanly(exporter);
}

// The path of the libssl mapped in a process, from its /proc/<pid>/maps;
// empty when none is.
std::string MappedLibssl(const std::string& maps) {
  std::istringstream lines(ReadWholeFile(maps));
  for (std::string line; std::getline(lines, line);) {
    // The columns before the path hold no slash, so the first one starts the path.
    const std::size_t path = line.find('/');
    if (path != std::string::npos && line.find("/libssl.so", path) != std::string::npos) {
      return line.substr(path);
    }
  }
  return "";
}

// OpenSSL is mapped only when the web configuration asks for TLS or basic
// auth, and a library that cannot be loaded stops start-up with its reason.
TEST_F(TlsTest, OpenSslIsLoadedOnlyForTlsOrBasicAuth) {
  const std::string tls = "tls_server_config:\n  cert_file: " + Path("server.crt") +
                          "\n  key_file: " + Path("server.key") + "\n";
  // The first case has a web configuration with headers only, which must leave libssl unmapped;
  // the other two each need it for a different reason. Basic auth alone counts although it is
  // served over plain HTTP.
  const struct {
    std::string web;
    bool loaded;
  } cases[] = {
      {"http_server_config:\n  headers:\n    X-Frame-Options: deny\n", false},
      {"basic_auth_users:\n  alice: " + BcryptHashOf("wonderland", 4) + "\n", true},
      {tls, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.web);
    dir_.WriteFile("web.yml", c.web);
    auto exporter = Exporter();
    ASSERT_TRUE(exporter.Start());
    ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
    // The maps are read only after the exporter listens, when its configuration has been loaded.
    const std::string maps = "/proc/" + std::to_string(exporter.Pid()) + "/maps";
    EXPECT_EQ(MappedLibssl(maps).empty(), !c.loaded) << ReadWholeFile(maps);
    StopCleanly(exporter);
  }

  if (!CanMountNamespaces()) GTEST_SKIP() << "needs root for a mount namespace";
  // The library the service loads, loaded here to learn its path, then
  // hidden from the service behind an empty file.
  ASSERT_TRUE(http::LoadOpenSsl().has_value());
  // The maps list the resolved path, so the mount below covers the library file itself and not a
  // link to it.
  const std::string libssl = MappedLibssl("/proc/self/maps");
  ASSERT_FALSE(libssl.empty());
  // Both sections that need OpenSSL are tried, since the error has to name the one that asked for
  // it.
  for (const std::string& web : {tls, cases[1].web}) {
    SCOPED_TRACE(web);
    dir_.WriteFile("web.yml", web);
    auto exporter = Exporter({}, {{.source = "/dev/null", .target = libssl, .fsType = ""}});
    ASSERT_TRUE(exporter.Start());
    // The exporter must end by itself here, so the test waits for its exit and sends no signal.
    const auto end = exporter.WaitExit();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->exitStatus, 1);
    const std::string stderrText = exporter.Stderr();
    const std::string section = web == tls ? "tls_server_config" : "basic_auth_users";
    EXPECT_NE(stderrText.find("web config file \"" + Path("web.yml") + "\": " + section +
                              ": loading OpenSSL for TLS and basic auth: "),
              std::string::npos)
        << stderrText;
    EXPECT_NE(stderrText.find("libssl.so.3"), std::string::npos) << stderrText;
  }
}

TEST_F(TlsTest, PlainHttpToTheTlsPortGetsAClearErrorAndDisturbsNothing) {
  // The header configured here serves as a marker: finding it in an answer shows that the web
  // configuration was applied to that answer.
  WriteWebConfig("http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  const std::string plain = "http://127.0.0.1:" + std::to_string(port_);
  constexpr int kPlainClients = 20;
  for (int i = 0; i < kPlainClients; ++i) {
    const std::string refused = Curl(plain + "/metrics").output;
    // The plain HTTP request cannot reach the router, so the refusal is a fixed answer with its
    // own status line and body. Checking the end of the output pins the body exactly.
    EXPECT_EQ(StatusLine(refused), "HTTP/1.0 400 Bad Request") << refused;
    EXPECT_TRUE(refused.ends_with("\r\n\r\nClient sent an HTTP request to an HTTPS server.\n"))
        << refused;
  }
  // A client that sends garbage, and one that connects and says nothing,
  // end only their own connections.
  EXPECT_EQ(RunCommand("bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port_) +
                       "; printf \"\\x16\\x03\\x01garbage\" >&3; timeout 5 cat <&3 >/dev/null; "
                       "exec 3<>/dev/tcp/127.0.0.1/" +
                       std::to_string(port_) + "; exec 3>&-'; echo done")
                .output,
            "done\n");
  const std::string served = Curl(Url("/healthz")).output;
  EXPECT_EQ(StatusLine(served), "HTTP/1.1 200 OK") << served;
  EXPECT_NE(served.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << served;
  // A malformed request over TLS is refused by the connection itself, with
  // the configured headers.
  const std::string malformed =
      RunCommand(
          "printf 'GET /metrics HTTP/1.1\\r\\nHost: x\\r\\nBad Header\\r\\n\\r\\n' | "
          "timeout 5 openssl s_client -quiet -connect 127.0.0.1:" +
          std::to_string(port_) + " 2>/dev/null")
          .output;
  EXPECT_EQ(StatusLine(malformed), "HTTP/1.1 400 Bad Request") << malformed;
  EXPECT_NE(malformed.find("\r\nX-Frame-Options: deny\r\n"), std::string::npos) << malformed;

  // A client that connected and never began its handshake does not hold
  // up a graceful stop.
  UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  // The kernel completes this connect by itself, and nothing is ever sent on it. The socket stays
  // open until the test returns, so it is still there when the exporter is told to stop.
  ASSERT_EQ(::connect(silent.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
            0);
  // The listening queue is served in order, so an answer to this later connection means the silent
  // one has been accepted too.
  ASSERT_EQ(StatusLine(Curl(Url("/healthz")).output), "HTTP/1.1 200 OK");
  StopCleanly(exporter);
  const std::string log = ReadWholeFile(Path("quillmon.log"));
  EXPECT_NE(log.find("Server gracefully stopped"), std::string::npos) << log;
  // The failures are logged, but not once per client.
  const std::size_t lines = CountOf(log, "TLS handshake failed: the client sent plain HTTP");
  EXPECT_GE(lines, 1u) << log;
  EXPECT_LT(lines, static_cast<std::size_t>(kPlainClients)) << log;
}

TEST_F(TlsTest, HalfOpenConnectionsFromOneAddressLockOutNoOtherAddress) {
  WriteWebConfig();
  // Fewer connections than one address sends: without a cap per address
  // they would take every one.
  auto exporter = Exporter({"--web.max-connections=32"});
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  constexpr std::size_t kHalfOpen = 40;
  constexpr std::size_t kPerAddress = 16;
  std::vector<RawConnection> halfOpen;
  halfOpen.reserve(kHalfOpen);
  for (std::size_t i = 0; i < kHalfOpen; ++i) {
    halfOpen.emplace_back(port_, std::chrono::seconds(10), "127.0.0.2");
    ASSERT_TRUE(halfOpen.back().Connected()) << i;
    ASSERT_TRUE(halfOpen.back().Send(kHalfAHello)) << i;
  }
  // Those beyond the cap were closed at once, the others are held.
  std::vector<RawConnection*> held;
  for (auto& connection : halfOpen) {
    if (!connection.PeerCloses(std::chrono::milliseconds(200))) held.push_back(&connection);
  }
  EXPECT_EQ(held.size(), kPerAddress);
  // Another address is served meanwhile.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(StatusLine(Curl(Url("/healthz")).output), "HTTP/1.1 200 OK");
  // The held ones end at the handshake deadline (5 s), long before the
  // request read timeout (30 s).
  const auto start = std::chrono::steady_clock::now();
  std::size_t ended = 0;
  for (RawConnection* connection : held) ended += connection->PeerCloses(std::chrono::seconds(10));
  EXPECT_EQ(ended, held.size());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  StopCleanly(exporter);
  const std::string log = ReadWholeFile(Path("quillmon.log"));
  EXPECT_NE(log.find("Connection refused: 16 TLS connections from one address have not sent a "
                     "request yet"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("TLS handshake failed: not finished within 5000 ms"), std::string::npos)
      << log;
}

TEST_F(TlsTest, AGarbageHandshakeBurstWritesABoundedNumberOfLogLines) {
  // At debug level too, every line a client causes is throttled.
  logLevel_ = "debug";
  WriteWebConfig();
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  using namespace std::string_literals;
  const std::string garbage[] = {
      "\x16\x03\x01\x00\x05hello"s,         // a record that is no ClientHello
      "\x16\x03\x01garbage"s,               // a record too long to be one
      "\x80\x2e\x01\x00\x02\x00\x15\x00"s,  // an SSLv2 hello
      "GET / HTTP/1.0\r\n\r\n"s,            // plain HTTP
      std::string(kHalfAHello),             // then the client closes
      "\x15\x03\x03\x00\x02\x02\x28"s,      // an alert
  };
  constexpr int kConnections = 300;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kConnections; ++i) {
    RawConnection connection(port_, std::chrono::seconds(10));
    ASSERT_TRUE(connection.Connected()) << i;
    const std::string& bytes = garbage[i % std::size(garbage)];
    if (&bytes == &garbage[4]) {
      ASSERT_TRUE(connection.Send(bytes));
      continue;  // closed here
    }
    EXPECT_FALSE(connection.Exchange(bytes).timedOut) << i;
  }
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
  // A second later, one more failure brings the count of those held back.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  RawConnection last(port_, std::chrono::seconds(10));
  EXPECT_FALSE(last.Exchange(garbage[3]).timedOut);
  EXPECT_EQ(StatusLine(Curl(Url("/healthz")).output), "HTTP/1.1 200 OK");
  StopCleanly(exporter);

  const std::string log = ReadWholeFile(Path("quillmon.log"));
  const std::size_t lines = CountOf(log, "TLS handshake");
  // At most one line per kind of failure and second, of a handful of kinds.
  constexpr std::size_t kKinds = 6;
  EXPECT_GE(lines, 3u) << log;
  EXPECT_LE(lines, kKinds * (static_cast<std::size_t>(seconds.count()) + 2)) << log;
  EXPECT_NE(log.find("TLS handshake failed: the client sent plain HTTP"), std::string::npos);
  EXPECT_NE(log.find("suppressed="), std::string::npos) << log;
  // Every line with a client's address in it is one of those.
  EXPECT_EQ(CountOf(log, "peer=127.0.0.1"), lines) << log;
}

TEST_F(TlsTest, ClientCertificatesAreAskedForAsConfigured) {
  // A self-signed certificate is its own issuer, so client.crt can act both as the client's
  // certificate and as the CA file. The certificate named "other" is formed the same way but is
  // not in that file.
  ASSERT_TRUE(MakeSelfSignedCertificate(Path("client.crt"), Path("client.key"), "client"));
  ASSERT_TRUE(MakeSelfSignedCertificate(Path("other.crt"), Path("other.key"), "other"));
  const std::string client =
      "--cert '" + Path("client.crt") + "' --key '" + Path("client.key") + "'";
  const std::string other = "--cert '" + Path("other.crt") + "' --key '" + Path("other.key") + "'";
  // Each row gives a mode and whether a request succeeds without a certificate, with the one in
  // the CA file and with the other one. RequireAndVerifyClientCert accepts only the second;
  // RequireAnyClientCert refuses only the first.
  const struct {
    const char* type;
    bool withoutCert, withTrusted, withOther;
  } cases[] = {
      {"RequireAndVerifyClientCert", false, true, false},
      {"VerifyClientCertIfGiven", true, true, false},
      {"RequireAnyClientCert", false, true, true},
      {"RequestClientCert", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    WriteWebConfig(std::string("  client_auth_type: ") + c.type +
                   "\n  client_ca_file: " + Path("client.crt") + "\n");
    auto exporter = Exporter();
    ASSERT_TRUE(exporter.Start());
    ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
    // A failed handshake leaves no status line, so it counts as not served in the same way as an
    // error answer does.
    const auto served = [&](const std::string& cert) {
      return StatusLine(Curl(Url("/healthz"), cert).output) == "HTTP/1.1 200 OK";
    };
    EXPECT_EQ(served(""), c.withoutCert);
    EXPECT_EQ(served(client), c.withTrusted);
    EXPECT_EQ(served(other), c.withOther);
    StopCleanly(exporter);
  }
}

TEST_F(TlsTest, ACertificateReplacedOnDiskIsServedOnTheNextConnection) {
  WriteWebConfig();
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  // This first look fixes the starting point, so that the change below can only come from the new
  // files.
  EXPECT_EQ(PresentedName(), "first");

  // Rotated the way tools do it: new files renamed over the old ones.
  ASSERT_TRUE(MakeSelfSignedCertificate(Path("new.crt"), Path("new.key"), "second"));
  // Both renames are done before the next connection is made, so the test never connects while key
  // and certificate are mismatched here.
  ASSERT_EQ(std::rename(Path("new.key").c_str(), Path("server.key").c_str()), 0);
  ASSERT_EQ(std::rename(Path("new.crt").c_str(), Path("server.crt").c_str()), 0);
  EXPECT_EQ(PresentedName(), "second");
  // curl reads server.crt afresh, which is now the second certificate, so its verification also
  // confirms the new pair.
  EXPECT_EQ(StatusLine(Curl(Url("/healthz")).output), "HTTP/1.1 200 OK");

  // A half-done rotation (a certificate without its key) keeps the last
  // good pair in service.
  ASSERT_TRUE(MakeSelfSignedCertificate(Path("third.crt"), Path("third.key"), "third"));
  // Now server.crt is the third certificate while server.key still belongs to the second.
  ASSERT_EQ(std::rename(Path("third.crt").c_str(), Path("server.crt").c_str()), 0);
  // PresentedName is used because curl would verify against the third certificate on disk and
  // reject the second one that is still served.
  EXPECT_EQ(PresentedName(), "second");
  StopCleanly(exporter);
}

TEST_F(TlsTest, ServesSeveralListenAddressesAtOnceIpv6Included) {
  WriteWebConfig();
  const std::uint16_t second = FreeLoopbackPort();
  const bool ipv6 = HaveIpv6Loopback();
  // Where IPv6 loopback is missing, a second IPv4 port takes its place, so several addresses are
  // still tested.
  const std::string secondAddress = (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(second);
  // The configuration file's own port is replaced by the listed addresses.
  const std::uint16_t first = FreeLoopbackPort();
  // The option is given once with an equals sign and once as two arguments, which covers both
  // spellings as well as repetition.
  auto exporter = Exporter({"--web.listen-address=127.0.0.1:" + std::to_string(first),
                            "--web.listen-address", secondAddress});
  ASSERT_TRUE(exporter.Start());
  // The second address's own line is awaited, so that the requests below do not depend on the
  // first address alone being ready.
  ASSERT_TRUE(
      exporter.WaitForStdout("Listening and serving quillmon on [https://" + secondAddress + "]\n"))
      << exporter.Stdout() << exporter.Stderr();
  ASSERT_TRUE(exporter.WaitListening().has_value());
  EXPECT_NE(exporter.Stdout().find("[https://127.0.0.1:" + std::to_string(first) + "]\n"),
            std::string::npos);
  const std::uint16_t configured = port_;
  for (const std::string& url : {"https://127.0.0.1:" + std::to_string(first) + "/metrics",
                                 "https://" + std::string(ipv6 ? "[::1]" : "127.0.0.1") + ":" +
                                     std::to_string(second) + "/metrics"}) {
    SCOPED_TRACE(url);
    const std::string answer = Curl(url).output;
    EXPECT_EQ(StatusLine(answer), "HTTP/1.1 200 OK") << answer.substr(0, 200);
    EXPECT_NE(answer.find("\n# TYPE "), std::string::npos);
  }
  port_ = configured;
  // Exporter left the configured port in port_, so Url points at it here. A nonzero exit from curl
  // means that no answer came.
  EXPECT_NE(Curl(Url("/healthz")).exitStatus, 0) << "the configuration file's port is served";
  StopCleanly(exporter);
}

TEST_F(TlsTest, AnAddressThatCannotBeBoundStopsStartUp) {
  WriteWebConfig();
  // A port taken by a listener of the test's own.
  UniqueFd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(taken);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is 0 here, so the kernel assigns a free one, and getsockname below reads it back for
  // the address that the exporter is told to use.
  ASSERT_EQ(::bind(taken.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken.Get(), 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(taken.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string busy = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The first address can be bound and the second cannot, so the test shows that one failure is
  // enough to stop the exporter even when another address works.
  auto exporter = Exporter({"--web.listen-address=127.0.0.1:" + std::to_string(FreeLoopbackPort()),
                            "--web.listen-address=" + busy});
  ASSERT_TRUE(exporter.Start());
  const auto end = exporter.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 1);
  // The message has to name the address that failed, which tells it apart from the one that could
  // be bound.
  EXPECT_TRUE(exporter.WaitForStderr("listen tcp " + busy + ": bind: address already in use"))
      << exporter.Stderr();
}

// A listening socket made by a stand-in for systemd: Python binds it, puts
// it at fd 3, sets LISTEN_FDS and LISTEN_PID to its own process id and runs
// the exporter in its place.
TEST_F(TlsTest, ServesTheSocketPassedLikeSystemdDoes) {
  if (!HaveCommand("python3")) GTEST_SKIP() << "python3 is missing";
  WriteWebConfig();
  const std::uint16_t passed = FreeLoopbackPort();
  const std::string launcher =
      "import os, socket, sys\n"
      "s = socket.socket()\n"
      "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
      "s.bind(('127.0.0.1', int(sys.argv[1])))\n"
      "s.listen(16)\n"
      "if s.fileno() != 3: os.dup2(s.fileno(), 3)\n"
      "os.set_inheritable(3, True)\n"
      "os.environ['LISTEN_FDS'] = '1'\n"
      "os.environ['LISTEN_PID'] = str(os.getpid())\n"
      "os.execv(sys.argv[2], sys.argv[2:])\n";
  // Replacing the process with execv keeps its id, so the LISTEN_PID set beforehand is also the
  // exporter's. Python creates descriptors that close on exec, hence the explicit step to make fd
  // 3 inheritable. The arguments from index 2 on become the exporter's whole command line, program
  // name included.
  dir_.WriteFile("launch.py", launcher);
  port_ = FreeLoopbackPort();
  // The Exporter helper always runs the exporter's binary directly, so this test writes the same
  // configuration by hand and launches Python.
  dir_.WriteFile("quillmon.yaml", "port: " + std::to_string(port_) +
                                      "\nlog:\n  log_path: " + Path("quillmon.log") + "\n");
  ExporterProcess exporter({.binary = "/usr/bin/python3",
                            .args = {Path("launch.py"), std::to_string(passed), QUILLMON_BINARY,
                                     "--config", Path("quillmon.yaml"), "--web.config.file",
                                     Path("web.yml"), "--web.systemd-socket"},
                            .workDir = dir_.Root(),
                            .mounts = {}});
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitForStdout(
      "Listening and serving quillmon on [https://127.0.0.1:" + std::to_string(passed) + "]\n"))
      << exporter.Stdout() << exporter.Stderr();
  const std::uint16_t configured = port_;
  // Url builds on port_, so it is pointed at the passed socket for one request and then put back
  // to show that the configured port stays closed.
  port_ = passed;
  EXPECT_EQ(StatusLine(Curl(Url("/healthz")).output), "HTTP/1.1 200 OK");
  port_ = configured;
  EXPECT_NE(Curl(Url("/healthz")).exitStatus, 0) << "the configuration file's port is served";
  StopCleanly(exporter);

  // Without sockets passed, start-up stops and says why.
  auto alone = Exporter({"--web.systemd-socket"});
  ASSERT_TRUE(alone.Start());
  const auto end = alone.WaitExit();
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->exitStatus, 1);
  EXPECT_NE(alone.Stderr().find("--web.systemd-socket: no sockets passed by systemd"),
            std::string::npos)
      << alone.Stderr();
}

TEST_F(TlsTest, PrometheusScrapesOverTlsWithBasicAuth) {
  // Prometheus is looked up at its fixed path and must be executable; otherwise the test is
  // skipped before anything starts.
  if (::access(PrometheusServer::kBinary, X_OK) != 0) GTEST_SKIP() << "prometheus is missing";
  WriteWebConfig("basic_auth_users:\n  prometheus: " + BcryptHashOf("scrape-secret", 5) + "\n");
  auto exporter = Exporter();
  ASSERT_TRUE(exporter.Start());
  ASSERT_TRUE(exporter.WaitListening().has_value()) << exporter.Stderr();
  // These lines are added to the scrape job, so they carry its four-space indentation. The
  // server_name localhost is one of the names in the certificate, and ca_file points at the
  // self-signed certificate itself. The user and password match the hash written above.
  PrometheusServer prometheus(port_, {},
                              "    scheme: https\n"
                              "    tls_config:\n"
                              "      ca_file: " +
                                  Path("server.crt") +
                                  "\n"
                                  "      server_name: localhost\n"
                                  "    basic_auth:\n"
                                  "      username: prometheus\n"
                                  "      password: scrape-secret\n");
  ASSERT_TRUE(prometheus.Start()) << prometheus.Stderr();
  // An instant query returns each value as a timestamp and a quoted number, so a successful scrape
  // ends in "1"] and a failed one in "0"]. QueryUntil also returns when its bound passes, so the
  // body is checked again.
  const std::string up = prometheus.QueryUntil("up", "\"1\"]");
  EXPECT_NE(up.find("\"1\"]"), std::string::npos) << up;
  StopCleanly(exporter);
}

}  // namespace
}  // namespace quillmon::testing
