#include "web/landing_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/router.h"

namespace quillmon::web {
namespace {

using ::testing::HasSubstr;

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

const std::vector<LandingPageLink> kLinks = {{"/metrics", "Metrics"}, {"/healthz", "Health Check"}};

TEST(LandingPageTest, NamesTheServiceLinksInOrderAndShowsTheVersion) {
  const auto page = NewLandingPage("", "quillmon", kLinks, "1.2.3").Page();
  EXPECT_THAT(page, HasSubstr("<!DOCTYPE html>"));
  EXPECT_THAT(page, HasSubstr("<meta charset=\"UTF-8\">"));
  EXPECT_THAT(
      page,
      HasSubstr("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">"));
  EXPECT_THAT(page, HasSubstr("<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">"));
  EXPECT_THAT(page, HasSubstr("<title>quillmon</title>"));
  EXPECT_THAT(page, HasSubstr("<h1>quillmon</h1>"));
  EXPECT_EQ(Count(page, "<a "), 2u);
  const auto metrics = page.find("<li><a href=\"/metrics\">Metrics</a></li>");
  const auto health = page.find("<li><a href=\"/healthz\">Health Check</a></li>");
  ASSERT_NE(metrics, std::string::npos);
  ASSERT_NE(health, std::string::npos);
  EXPECT_LT(metrics, health);
  EXPECT_THAT(page, HasSubstr("<p class=\"version\">Version: 1.2.3</p>"));
}

// The host's name is the kernel's text: escaped, and left out when empty.
TEST(LandingPageTest, ShowsTheHostsNameBelowTheServiceName) {
  const auto page = NewLandingPage("", "quillmon", kLinks, "1", "db-07.example").Page();
  EXPECT_THAT(page, HasSubstr("<h1>quillmon</h1>\n    <h2 class=\"host\">db-07.example</h2>\n"));
  const auto hostile =
      NewLandingPage("", "quillmon", kLinks, "1", "<script>x</script>&\xff").Page();
  EXPECT_THAT(hostile,
              HasSubstr("<h2 class=\"host\">&lt;script&gt;x&lt;/script&gt;&amp;\uFFFD</h2>"));
  EXPECT_EQ(hostile.find("<script"), std::string::npos);
  EXPECT_EQ(NewLandingPage("", "quillmon", kLinks, "1", "").Page().find("class=\"host\""),
            std::string::npos);
}

TEST(LandingPageTest, BuiltInStylesheetGivesTheLook) {
  const auto page = NewLandingPage("", "quillmon", kLinks, "1").Page();
  for (const std::string_view rule :
       {"linear-gradient(45deg, #6e7dff, #00b5e2", "animation: gradientSwap 8s ease-in-out",
        "font-family: Arial, sans-serif", "font-size: 18px", "line-height: 1.8",
        "font-size: 4.5rem", "text-shadow: 3px 3px 15px rgba(0, 0, 0, 0.4)", "max-width: 600px",
        "backdrop-filter: blur(10px)", "border-radius: 20px", "padding: 12px 25px",
        "@media (max-width: 768px)", "font-size: 3.5rem", "width: 90%", "color: #f0f0f0"}) {
    EXPECT_THAT(page, HasSubstr(rule));
  }
}

TEST(LandingPageTest, GivenStylesheetReplacesTheBuiltInOne) {
  const auto page = NewLandingPage("body { color: red; }", "quillmon", kLinks, "1").Page();
  EXPECT_THAT(page, HasSubstr("body { color: red; }"));
  EXPECT_EQ(page.find("#6e7dff"), std::string::npos);
}

TEST(LandingPageTest, ServesThePageOnlyForTheRoot) {
  const auto handler = NewLandingPage("", "quillmon", kLinks, "1");
  http::Router router;
  router.Handle("/", [&handler](http::Request& request) { handler.ServeHTTP(request); });
  http::Request root;
  root.path = "/";
  router.Serve(root);
  EXPECT_EQ(root.writer.Status(), 200u);
  EXPECT_EQ(root.writer.Header("Content-Type"), "text/html; charset=UTF-8");
  EXPECT_EQ(root.writer.Body(), handler.Page());

  for (const std::string path : {"/index.html", "/x", "/metrics/"}) {
    http::Request other;
    other.path = path;
    router.Serve(other);
    EXPECT_EQ(other.writer.Status(), 404u) << path;
    EXPECT_EQ(other.writer.Body(), "404 page not found\n") << path;
    EXPECT_EQ(other.writer.Header("Content-Type"), "text/plain; charset=utf-8") << path;
  }
}

}  // namespace
}  // namespace quillmon::web
