#include "util/uri.h"

#include <gtest/gtest.h>

#include <string>

namespace quillmon {
namespace {

TEST(ValidateUriTest, AcceptsHttpAndHttpsUris) {
  for (const char* uri : {
           "http://localhost:8080/metrics",
           "https://example.com/status?auto",
           "HTTPS://Example.com",
           "http://user:pa%20ss@host:1/",
           "http://[::1]:9100/metrics",
           "http://[fe80::1%25eth0]/x",
           "http://h%C3%A9/",
           "http:opaque",
           "http:/path/only",
           "http://host/a b",
       }) {
    const auto checked = ValidateURI(uri);
    EXPECT_TRUE(checked.has_value()) << uri << ": " << checked.error().Message();
  }
}

TEST(ValidateUriTest, NamesWhatIsWrong) {
  const struct {
    std::string uri;
    const char* message;
  } cases[] = {
      {"ftp://example.com/file", "unsupported scheme: ftp"},
      {"/server-status", "unsupported scheme: "},
      {"*", "unsupported scheme: "},
      {"mailto:someone@example.com", "unsupported scheme: mailto"},
      {"", R"(invalid URI format: parse "": empty url)"},
      {"localhost:8080", "unsupported scheme: localhost"},
      {"example.com/metrics",
       R"(invalid URI format: parse "example.com/metrics": invalid URI for request)"},
      {"1http://x", R"(invalid URI format: parse "1http://x": invalid URI for request)"},
      {"://x", R"(invalid URI format: parse "://x": missing protocol scheme)"},
      {"http://x/\n",
       R"(invalid URI format: parse "http://x/\n": net/url: invalid control character in URL)"},
      {"http://host:port/",
       R"(invalid URI format: parse "http://host:port/": invalid port ":port" after host)"},
      {"http://[::1/", R"(invalid URI format: parse "http://[::1/": missing ']' in host)"},
      {"http://[::1]x/",
       R"(invalid URI format: parse "http://[::1]x/": invalid port "x" after host)"},
      {"http://ho st/",
       R"(invalid URI format: parse "http://ho st/": invalid character " " in host name)"},
      {"http://h%41/", R"(invalid URI format: parse "http://h%41/": invalid URL escape "%41")"},
      {"http://[fe80::1%25%00]/",
       R"(invalid URI format: parse "http://[fe80::1%25%00]/": invalid URL escape "%00")"},
      {"http://x/%zz", R"(invalid URI format: parse "http://x/%zz": invalid URL escape "%zz")"},
      {"http://x/%4", R"(invalid URI format: parse "http://x/%4": invalid URL escape "%4")"},
      {"http://us er@x/",
       R"(invalid URI format: parse "http://us er@x/": net/url: invalid userinfo)"},
      {"http://u%g0@x/", R"(invalid URI format: parse "http://u%g0@x/": invalid URL escape "%g0")"},
  };
  for (const auto& c : cases) {
    const auto checked = ValidateURI(c.uri);
    ASSERT_FALSE(checked.has_value()) << c.uri;
    EXPECT_EQ(checked.error().Message(), c.message) << c.uri;
  }
}

}  // namespace
}  // namespace quillmon
