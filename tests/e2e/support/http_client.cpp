/*
 * Sends HTTP/1.1 requests over one blocking socket and parses the answers. Get, Head and Post go
 * through Send, which builds the request text, and then SendRaw, which connects if needed, writes
 * the bytes and has readResponse take one answer off the stream. Bytes received beyond that answer
 * wait in pending_ for the next one, so socket_ and pending_ belong together: a new connection
 * starts with pending_ empty. A failed exchange closes the socket, and the next request connects
 * anew.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <fmt/format.h>
#include <cerrno>
#include <charconv>

#include "support/socket_address.h"

namespace quillmon::testing {
namespace {

// The sizes are compared first because the views need not end in a null byte; the comparison then
// stays within both.
bool NameEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (NameEquals(key, name)) return value;
  }
  return std::nullopt;
}

std::string BasicAuthorization(std::string_view credentials) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Three bytes become four characters of six bits each: "a:b" is 0x613A62, which splits into 24,
  // 19, 41 and 34 and gives "YTpi".
  for (; i + 3 <= credentials.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(credentials[i]) << 16) |
                       (static_cast<unsigned char>(credentials[i + 1]) << 8) |
                       static_cast<unsigned char>(credentials[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  const std::size_t rest = credentials.size() - i;
  if (rest > 0) {
    // One or two bytes left over are padded with zero bits on the right, and "=" fills the group
    // to four characters: "a" gives "YQ==".
    unsigned v = static_cast<unsigned char>(credentials[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(credentials[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return "Basic " + out;
}

HttpClient::HttpClient(std::string host, std::uint16_t port, std::chrono::milliseconds ioBound,
                       std::string source)
    : host_(std::move(host)), port_(port), ioBound_(ioBound), source_(std::move(source)) {}

Result<void> HttpClient::ensureConnected() {
  if (socket_) return Ok();
  // Leftover bytes came from the previous connection and would otherwise be parsed as the start of
  // this one's first answer.
  pending_.clear();
  const auto address = ParseSocketAddress(host_, port_);
  if (!address) return Fail(Error("not an IP address: " + host_));
  UniqueFd fd(::socket(address->family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(Error::System(errno));
  timeval bound{};
  // Splits the bound into seconds and microseconds: 1500 ms becomes 1 s and 500000 us. The options
  // are set before connect, so that on Linux the send timeout limits connecting too.
  bound.tv_sec = ioBound_.count() / 1000;
  bound.tv_usec = (ioBound_.count() % 1000) * 1000;
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  const int one = 1;
  ::setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!source_.empty()) {
    // Port 0 lets the kernel pick the local port. The bind has to come before connect, which would
    // otherwise choose the source address itself.
    const auto local = ParseSocketAddress(source_, 0);
    if (!local) return Fail(Error("not an IP address: " + source_));
    if (::bind(fd.Get(), local->Get(), local->length) != 0) {
      return Fail(Error::Path("bind", source_, errno));
    }
  }
  if (::connect(fd.Get(), address->Get(), address->length) != 0) {
    return Fail(Error::Path("connect", fmt::format("{}:{}", host_, port_), errno));
  }
  // Stored only once connected, so a failed attempt leaves socket_ unset and the next request
  // tries again.
  socket_ = std::move(fd);
  return Ok();
}

Result<HttpResponse> HttpClient::Get(std::string_view target, const HeaderPairs& headers) {
  return Send("GET", target, headers);
}

Result<HttpResponse> HttpClient::Head(std::string_view target, const HeaderPairs& headers) {
  return Send("HEAD", target, headers);
}

Result<HttpResponse> HttpClient::Post(std::string_view target, std::string_view body,
                                      const HeaderPairs& headers) {
  return Send("POST", target, headers, body);
}

Result<HttpResponse> HttpClient::Send(std::string_view method, std::string_view target,
                                      const HeaderPairs& headers, std::string_view body) {
  std::string request =
      fmt::format("{} {} HTTP/1.1\r\nHost: {}:{}\r\n", method, target, host_, port_);
  for (const auto& [name, value] : headers) request += fmt::format("{}: {}\r\n", name, value);
  // A POST or PUT with an empty body still states a length of 0, which tells the server that
  // nothing follows the headers.
  if (!body.empty() || method == "POST" || method == "PUT") {
    request += fmt::format("Content-Length: {}\r\n", body.size());
  }
  request += "\r\n";
  request.append(body);
  return SendRaw(request, method == "HEAD");
}

Result<HttpResponse> HttpClient::SendRaw(std::string_view bytes, bool headRequest) {
  if (auto connected = ensureConnected(); !connected) return Fail(connected.error());
  while (!bytes.empty()) {
    // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an EPIPE error; the default SIGPIPE would end the test program.
    const auto sent = ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      // errno is captured before Close, which may change it.
      const Error error = Error::System(errno);
      Close();
      return Fail(error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  auto response = readResponse(headRequest);
  if (!response) {
    // After a failed read the position in the stream is unknown, so the connection can't serve
    // another request.
    Close();
    return response;
  }
  const auto connection = response->Header("Connection");
  if (connection && NameEquals(*connection, "close")) Close();
  return response;
}

Result<HttpResponse> HttpClient::readResponse(bool headRequest) {
  // Appends whatever has arrived to pending_. A receive timeout comes back as an error, as does
  // the end of the stream.
  const auto readMore = [this]() -> Result<void> {
    char buffer[16384];
    const auto got = ::recv(socket_.Get(), buffer, sizeof buffer, 0);
    if (got < 0) return Fail(Error::System(errno));
    if (got == 0) return Fail(Error("connection closed by the server"));
    pending_.append(buffer, static_cast<std::size_t>(got));
    return Ok();
  };

  std::size_t headerEnd;
  while ((headerEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
    if (auto more = readMore(); !more) return Fail(more.error());
  }
  HttpResponse response;
  std::string_view head(pending_.data(), headerEnd);
  const auto statusLineEnd = head.find("\r\n");
  const std::string_view statusLine = head.substr(0, statusLineEnd);
  // In "HTTP/1.1 200" the code takes up characters 9 to 11, so a line of at least 12 characters
  // keeps the parse below in range.
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12) {
    return Fail(Error("bad status line: " + std::string(statusLine)));
  }
  std::from_chars(statusLine.data() + 9, statusLine.data() + 12, response.status);
  std::string_view rest =
      statusLineEnd == std::string_view::npos ? std::string_view{} : head.substr(statusLineEnd + 2);
  while (!rest.empty()) {
    const auto lineEnd = rest.find("\r\n");
    const std::string_view line = rest.substr(0, lineEnd);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      response.headers.emplace_back(std::string(line.substr(0, colon)),
                                    std::string(Trim(line.substr(colon + 1))));
    }
    rest = lineEnd == std::string_view::npos ? std::string_view{} : rest.substr(lineEnd + 2);
  }
  // head, statusLine and rest are views into pending_, so this erase must wait until the fields
  // have been copied out. The 4 covers the blank line's "\r\n\r\n".
  pending_.erase(0, headerEnd + 4);

  std::size_t length = 0;
  if (const auto value = response.Header("Content-Length")) {
    std::from_chars(value->data(), value->data() + value->size(), length);
  }
  // These answers end at their headers even when they state a Content-Length, as a HEAD answer
  // may; waiting for that many bytes would run into the timeout.
  const bool bodyless =
      headRequest || response.status == 204 || response.status == 304 || response.status < 200;
  if (bodyless) return response;
  const auto encoding = response.Header("Transfer-Encoding");
  if (encoding && NameEquals(*encoding, "chunked")) {
    // Chunks of "<hex size>[;extensions]\r\n<data>\r\n", ended by a chunk
    // of size 0 and the (empty) trailer section.
    for (;;) {
      std::size_t lineEnd;
      while ((lineEnd = pending_.find("\r\n")) == std::string::npos) {
        if (auto more = readMore(); !more) return Fail(more.error());
      }
      std::size_t size = 0;
      const auto [end, error] =
          std::from_chars(pending_.data(), pending_.data() + lineEnd, size, 16);
      // Parsing stops at the first character that is no hex digit, so "1a;x" gives 26 and the
      // extension is ignored. A line with no leading digit is an error.
      if (error != std::errc() || end == pending_.data()) {
        return Fail(Error("bad chunk size line: " + pending_.substr(0, lineEnd)));
      }
      pending_.erase(0, lineEnd + 2);
      if (size == 0) break;
      // The two extra bytes are the line break after the data; it is awaited and erased with the
      // chunk but kept out of the body.
      while (pending_.size() < size + 2) {
        if (auto more = readMore(); !more) return Fail(more.error());
      }
      response.body.append(pending_, 0, size);
      pending_.erase(0, size + 2);
    }
    std::size_t trailerEnd;
    // A line break at position 0 is the empty line that ends the trailer section. Consuming it
    // leaves pending_ at the start of the next answer.
    while ((trailerEnd = pending_.find("\r\n")) != 0) {
      if (trailerEnd != std::string::npos) {
        pending_.erase(0, trailerEnd + 2);  // a trailer field, not kept
        continue;
      }
      if (auto more = readMore(); !more) return Fail(more.error());
    }
    pending_.erase(0, 2);
    return response;
  }
  if (!response.Header("Content-Length")) {
    // No length: the body runs to the end of the connection.
    while (readMore()) {
    }
    response.body = std::move(pending_);
    pending_.clear();
    Close();
    return response;
  }
  while (pending_.size() < length) {
    if (auto more = readMore(); !more) return Fail(more.error());
  }
  // Takes just the stated length; anything after it stays in pending_ for the next answer.
  response.body = pending_.substr(0, length);
  pending_.erase(0, length);
  return response;
}

// Bytes that arrive while waiting are dropped, not added to pending_, so call this only when no
// further answer is wanted. A timeout means the connection is still open and gives false; other
// errors count as closed.
bool HttpClient::ServerClosed() {
  if (!socket_) return true;
  char byte;
  for (;;) {
    const auto got = ::recv(socket_.Get(), &byte, 1, 0);
    if (got == 0) return true;
    if (got < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

}  // namespace quillmon::testing
