// The tests' HTTP client reads answers the way servers frame them: chunked
// ones (as Prometheus sends answers past a few kilobytes) to their last
// chunk, without waiting for the kept-alive connection to close, and the
// next answer on the same connection after them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/http_client.h"

namespace quillmon::testing {
namespace {

// A loopback listener that answers each request read on its one accepted
// connection with the next of `answers`, then keeps the connection open
// until the client closes it.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<std::string> answers) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, answers = std::move(answers)] {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      const timeval bound{.tv_sec = 10, .tv_usec = 0};
      ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
      std::string received;
      for (const std::string& answer : answers) {
        std::size_t end;
        while ((end = received.find("\r\n\r\n")) == std::string::npos) {
          char buffer[4096];
          const auto got = ::recv(connection, buffer, sizeof buffer, 0);
          if (got <= 0) {
            ::close(connection);
            return;
          }
          received.append(buffer, static_cast<std::size_t>(got));
        }
        received.erase(0, end + 4);
        ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      char byte;
      while (::recv(connection, &byte, 1, 0) > 0) {
      }
      ::close(connection);
    });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

TEST(TestHttpClientTest, ReadsChunkedAnswersToTheirLastChunkOnAKeptConnection) {
  const std::string big(5000, 'x');
  const struct {
    std::string name;
    std::string answer;
    std::string body;
  } kCases[] = {
      {"chunks",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n",
       "Wikipedia"},
      {"extension and trailer",
       "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n3;name=value\r\nabc\r\n0\r\n"
       "Checksum: 1\r\n\r\n",
       "abc"},
      {"upper-case hex, a large chunk",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1388\r\n" + big + "\r\n0\r\n\r\n",
       big},
      {"empty", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", ""},
  };
  std::vector<std::string> answers;
  for (const auto& c : kCases) answers.push_back(c.answer);
  // After them a framed one: the chunked answers left nothing behind.
  answers.push_back("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlast");
  ScriptedServer server(answers);
  ASSERT_NE(server.Port(), 0);

  // A bound far below the server's, so an answer read to the connection's
  // end would fail instead of passing late.
  HttpClient client("127.0.0.1", server.Port(), std::chrono::seconds(5));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto response = client.Get("/");
    ASSERT_TRUE(response.has_value()) << response.error().Message();
    EXPECT_EQ(response->status, 200u);
    EXPECT_EQ(response->body, c.body);
  }
  const auto last = client.Get("/");
  ASSERT_TRUE(last.has_value()) << last.error().Message();
  EXPECT_EQ(last->body, "last");
  client.Close();
}

TEST(TestHttpClientTest, RefusesABadChunkSize) {
  ScriptedServer server(
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"});
  ASSERT_NE(server.Port(), 0);
  HttpClient client("127.0.0.1", server.Port(), std::chrono::seconds(5));
  const auto response = client.Get("/");
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().Message(), ::testing::HasSubstr("bad chunk size line: zz"));
  client.Close();
}

}  // namespace
}  // namespace quillmon::testing
