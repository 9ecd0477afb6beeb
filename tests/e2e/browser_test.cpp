// The landing page of the real binary in headless Chromium: the rendered DOM
// holds the title, the links and the version, the browser decodes the
// icon at 32x32, and a screenshot of the page is kept in the build tree.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "support/headless_chromium.h"
#include "support/http_client.h"
#include "support/running_exporter.h"

namespace quillmon::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Little-endian fields of the ICO format.
std::uint32_t LittleEndian(const std::string& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) {
    value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  }
  return value;
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromium_.Available()) GTEST_SKIP() << "chromium is not installed";
    exporter_.emplace(QUILLMON_BINARY);
    ASSERT_TRUE(exporter_->Start());
    base_ = "http://127.0.0.1:" + std::to_string(exporter_->Port());
  }

  void TearDown() override {
    if (exporter_) {
      EXPECT_TRUE(exporter_->Stop());
    }
  }

  HeadlessChromium chromium_;
  std::string base_;
  std::optional<RunningExporter> exporter_;
};

TEST_F(BrowserTest, RendersTheLandingPageAndKeepsAScreenshot) {
  fs::create_directories(QUILLMON_ARTIFACTS_DIR);
  const std::string screenshot = std::string(QUILLMON_ARTIFACTS_DIR) + "/landing-page.png";
  fs::remove(screenshot);

  const std::string dom =
      chromium_.DumpDom(base_ + "/", {"--screenshot=" + screenshot, "--window-size=1024,768"});
  EXPECT_THAT(dom, HasSubstr("<title>quillmon</title>")) << dom;
  EXPECT_THAT(dom, HasSubstr("<h1>quillmon</h1>")) << dom;
  EXPECT_TRUE(ContainsInOrder(
      dom,
      {"<a href=\"/metrics\">Metrics</a>", "<a href=\"/healthz\">Health Check</a>",
       "<a href=\"/overview\">Hardware Overview</a>", "<p class=\"version\">Version: 1.0.0</p>"}))
      << dom;
  EXPECT_THAT(dom, HasSubstr("<link rel=\"icon\" type=\"image/x-icon\" href=\"/favicon.ico\">"));

  // A PNG of the window's size.
  const auto png = ReadPngSize(screenshot);
  ASSERT_TRUE(png.has_value()) << "no screenshot at " << screenshot;
  EXPECT_EQ(png->width, 1024u);
  EXPECT_EQ(png->height, 768u);
}

TEST_F(BrowserTest, TheIconIsOne32By32ImageThatTheBrowserDecodes) {
  HttpClient client = exporter_->Client();
  const auto icon = client.Get("/favicon.ico");
  ASSERT_TRUE(icon.has_value()) << icon.error().Message();
  const std::string& ico = icon->body;
  ASSERT_EQ(ico.size(), 4286u);
  // The icon directory: reserved 0, type 1 (icon), one image.
  EXPECT_EQ(LittleEndian(ico, 0, 2), 0u);
  EXPECT_EQ(LittleEndian(ico, 2, 2), 1u);
  EXPECT_EQ(LittleEndian(ico, 4, 2), 1u);
  // Its entry: 32 by 32, 1 plane, 32 bits per pixel, the image right after.
  EXPECT_EQ(LittleEndian(ico, 6, 1), 32u);
  EXPECT_EQ(LittleEndian(ico, 7, 1), 32u);
  EXPECT_EQ(LittleEndian(ico, 10, 2), 1u);
  EXPECT_EQ(LittleEndian(ico, 12, 2), 32u);
  const std::uint32_t imageSize = LittleEndian(ico, 14, 4);
  const std::uint32_t imageOffset = LittleEndian(ico, 18, 4);
  ASSERT_EQ(imageOffset, 22u);
  EXPECT_EQ(imageOffset + imageSize, ico.size());
  // The BITMAPINFOHEADER: 40 bytes, 32 wide, twice 32 high (colours and
  // mask), uncompressed 32-bit pixels; then 4096 bytes of pixels and the
  // 128-byte mask.
  EXPECT_EQ(LittleEndian(ico, 22, 4), 40u);
  EXPECT_EQ(LittleEndian(ico, 26, 4), 32u);
  EXPECT_EQ(LittleEndian(ico, 30, 4), 64u);
  EXPECT_EQ(LittleEndian(ico, 34, 2), 1u);
  EXPECT_EQ(LittleEndian(ico, 36, 2), 32u);
  EXPECT_EQ(LittleEndian(ico, 38, 4), 0u);
  EXPECT_EQ(imageSize, 40u + 32 * 32 * 4 + 32 * 32 / 8);

  // Chromium's own decoder: a page that loads the icon as an image writes
  // its decoded size into the title.
  chromium_.Dir().WriteFile(
      "icon.html",
      "<!DOCTYPE html><html><head><title>pending</title></head><body>"
      "<img src=\"" +
          base_ +
          "/favicon.ico\" "
          "onload=\"document.title = this.naturalWidth + 'x' + this.naturalHeight\" "
          "onerror=\"document.title = 'not decoded'\"></body></html>");
  const std::string dom = chromium_.DumpDom("file://" + chromium_.Dir().Path("icon.html"));
  EXPECT_THAT(dom, HasSubstr("<title>32x32</title>")) << dom;
}

}  // namespace
}  // namespace quillmon::testing
