/*
 * Joins hosts with a port and feeds the result to the address resolver, so that what one function
 * writes is proved readable by the other.
 */
#include "http/listen_address.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quillmon::http {
namespace {

TEST(JoinHostPortTest, PutsIpv6HostsInBracketsSoTheListenerCanParseThem) {
  // A host that already has brackets doesn't get a second pair, and an IPv6 zone such as "%lo"
  // stays inside them. An empty host resolves to the IPv6 wildcard.
  const struct {
    std::string_view host;
    std::string_view joined;
    std::string_view endpoint;  // as the listener resolves it
  } cases[] = {
      {"127.0.0.1", "127.0.0.1:9124", "127.0.0.1:9124"},
      {"", ":9124", "[::]:9124"},
      {"::1", "[::1]:9124", "[::1]:9124"},
      {"::", "[::]:9124", "[::]:9124"},
      {"fe80::1%lo", "[fe80::1%lo]:9124", "[fe80::1%lo]:9124"},
      {"[::1]", "[::1]:9124", "[::1]:9124"},
      {"localhost", "localhost:9124", "127.0.0.1:9124"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::string joined = JoinHostPort(c.host, 9124);
    EXPECT_EQ(joined, c.joined);
    const auto endpoint = ResolveListenAddress(joined);
    ASSERT_TRUE(endpoint.has_value()) << endpoint.error().Message();
    std::ostringstream text;
    text << *endpoint;
    EXPECT_EQ(text.str(), c.endpoint);
  }
}

}  // namespace
}  // namespace quillmon::http
