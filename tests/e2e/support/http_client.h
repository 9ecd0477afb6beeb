#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.h"
#include "util/unique_fd.h"

namespace quillmon::testing {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  unsigned status = 0;
  HeaderPairs headers;  // as received
  std::string body;

  // The first value of a header, matched without regard to case.
  std::optional<std::string> Header(std::string_view name) const;
};

// The Authorization value of basic auth for "user:password".
std::string BasicAuthorization(std::string_view userColonPassword);

// A plain HTTP/1.1 client for tests, over one TCP connection that is kept
// open between requests (and opened again when the server has closed it).
// Every read and write gives up after `ioBound`, so a server that hangs
// fails the test instead of blocking it.
class HttpClient {
 public:
  // `source`, when given, is the local address connections are made from
  // (one of 127.0.0.0/8 for a second client on loopback).
  HttpClient(std::string host, std::uint16_t port,
             std::chrono::milliseconds ioBound = std::chrono::seconds(10), std::string source = "");

  Result<HttpResponse> Get(std::string_view target, const HeaderPairs& headers = {});
  Result<HttpResponse> Head(std::string_view target, const HeaderPairs& headers = {});
  Result<HttpResponse> Post(std::string_view target, std::string_view body,
                            const HeaderPairs& headers = {});
  // Any method. The target is sent exactly as given ("//healthz" stays so).
  Result<HttpResponse> Send(std::string_view method, std::string_view target,
                            const HeaderPairs& headers = {}, std::string_view body = {});
  // Sends raw bytes and reads one answer (for malformed requests).
  Result<HttpResponse> SendRaw(std::string_view bytes, bool headRequest = false);

  // Whether the server has closed the open connection: reads until end of
  // stream, an error, or the bound.
  bool ServerClosed();
  void Close() { socket_.Reset(); }

 private:
  Result<void> ensureConnected();
  Result<HttpResponse> readResponse(bool headRequest);

  std::string host_;
  std::uint16_t port_;
  std::chrono::milliseconds ioBound_;
  std::string source_;
  UniqueFd socket_;
  std::string pending_;  // bytes read past the last answer
};

}  // namespace quillmon::testing
