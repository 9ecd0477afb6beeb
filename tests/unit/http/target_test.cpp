/*
 * Checks the three steps a request target goes through: splitting it into a decoded path and a raw
 * query, cleaning the path, and escaping a path again for use in a reference.
 */
#include "http/target.h"

#include <gtest/gtest.h>

namespace quillmon::http {
namespace {

TEST(CleanPathTest, RemovesEmptyDotAndDotDotSegments) {
  // Climbing above the root stops there, so "/../../metrics" gives "/metrics". A trailing slash is
  // kept, but a trailing "/." leaves none, and "..." is an ordinary name.
  const struct {
    std::string_view path;
    std::string_view clean;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/healthz", "/healthz"},
      {"//healthz", "/healthz"},
      {"/a//b///c", "/a/b/c"},
      {"/./metrics", "/metrics"},
      {"/a/../metrics", "/metrics"},
      {"/../../metrics", "/metrics"},
      {"/metrics/..", "/"},
      {"/metrics/.", "/metrics"},
      {"/metrics/", "/metrics/"},
      {"/a/b/../", "/a/"},
      {"metrics", "/metrics"},
      {"/a/.../b", "/a/.../b"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.path), c.clean) << c.path;
}

TEST(ParseTargetTest, SplitsAndDecodesOriginAndAbsoluteForms) {
  // Escapes are decoded in the path alone: "b=%20" stays as it is in the query. An absolute form
  // without a path gives an empty one, not "/".
  const struct {
    std::string_view target;
    std::string_view path;
    std::string_view query;
  } cases[] = {
      {"/metrics", "/metrics", ""},
      {"/metrics?name[]=a&b=%20", "/metrics", "name[]=a&b=%20"},
      {"/%6detrics", "/metrics", ""},
      {"/a%2Fb", "/a/b", ""},
      {"/a%20b?", "/a b", ""},
      {"http://127.0.0.1:9124/healthz?x", "/healthz", "x"},
      {"http://127.0.0.1:9124", "", ""},
      {"https://host?q", "", "q"},
      {"http://[::1]:9124/metrics", "/metrics", ""},
      {"http://u:p@[::1]/x", "/x", ""},
      {"http://host:/x", "/x", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseTarget(c.target);
    ASSERT_TRUE(parsed.has_value()) << c.target;
    EXPECT_EQ(parsed->path, c.path) << c.target;
    EXPECT_EQ(parsed->rawQuery, c.query) << c.target;
  }
}

TEST(ParseTargetTest, RefusesOtherFormsAndBadEscapes) {
  for (const std::string_view target :
       {"", "*", "metrics", "/%zz", "/%4", "/100%", "://x/y", "http://[::1", "http://[::1/metrics",
        "http://[::1]9124/", "http://host:80a/", "http://[::1]:x?q"}) {
    EXPECT_FALSE(ParseTarget(target).has_value()) << target;
  }
}

TEST(PathReferenceTest, EscapesWhatMayNotStandInAPath) {
  EXPECT_EQ(PathReference("/healthz", ""), "/healthz");
  EXPECT_EQ(PathReference("/a b/\"c\"", "x=1&y"), "/a%20b/%22c%22?x=1&y");
  // Escaping works byte by byte: the two UTF-8 bytes of one letter, C3 and A9, become two escapes.
  EXPECT_EQ(PathReference("/caf\xc3\xa9", ""), "/caf%C3%A9");
  EXPECT_EQ(PathReference("/a:b@c;d=e", ""), "/a:b@c;d=e");
}

}  // namespace
}  // namespace quillmon::http
