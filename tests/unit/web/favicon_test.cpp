#include "web/favicon.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quillmon::web {
namespace {

std::uint32_t Le(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

TEST(FaviconTest, IsOneThirtyTwoBitIconOf4286Bytes) {
  const std::string icon = NewFavicon().Body();
  ASSERT_EQ(icon.size(), 4286u);
  // Directory: reserved 0, type 1, one image.
  EXPECT_EQ(Le(icon, 0, 2), 0u);
  EXPECT_EQ(Le(icon, 2, 2), 1u);
  EXPECT_EQ(Le(icon, 4, 2), 1u);
  // Entry: 32x32, no palette, 1 plane, 32 bits, 4264 bytes at offset 22.
  EXPECT_EQ(Le(icon, 6, 1), 32u);
  EXPECT_EQ(Le(icon, 7, 1), 32u);
  EXPECT_EQ(Le(icon, 8, 1), 0u);
  EXPECT_EQ(Le(icon, 10, 2), 1u);
  EXPECT_EQ(Le(icon, 12, 2), 32u);
  EXPECT_EQ(Le(icon, 14, 4), 4264u);
  EXPECT_EQ(Le(icon, 18, 4), 22u);
  // Bitmap header: 40 bytes, 32 wide, twice 32 high (colour and mask rows).
  EXPECT_EQ(Le(icon, 22, 4), 40u);
  EXPECT_EQ(Le(icon, 26, 4), 32u);
  EXPECT_EQ(Le(icon, 30, 4), 64u);
  EXPECT_EQ(Le(icon, 34, 2), 1u);
  EXPECT_EQ(Le(icon, 36, 2), 32u);
  EXPECT_EQ(Le(icon, 38, 4), 0u);
}

TEST(FaviconTest, DrawsOneBlueFigureWithSoftEdgesOnTransparentGround) {
  const std::string icon = NewFavicon().Body();
  constexpr std::size_t kPixels = 22 + 40;
  constexpr std::size_t kMask = kPixels + 4096;
  int opaque = 0, soft = 0, clear = 0;
  for (int row = 0; row < 32; ++row) {
    for (int column = 0; column < 32; ++column) {
      const std::size_t at = kPixels + static_cast<std::size_t>(row * 32 + column) * 4;
      const auto blue = static_cast<std::uint8_t>(icon[at]);
      const auto green = static_cast<std::uint8_t>(icon[at + 1]);
      const auto red = static_cast<std::uint8_t>(icon[at + 2]);
      const auto alpha = static_cast<std::uint8_t>(icon[at + 3]);
      const auto maskByte = static_cast<std::uint8_t>(icon[kMask + row * 4 + column / 8]);
      const bool masked = (maskByte & (0x80 >> (column % 8))) != 0;
      EXPECT_EQ(masked, alpha == 0) << row << "," << column;
      if (alpha == 0) {
        ++clear;
        continue;
      }
      alpha == 255 ? ++opaque : ++soft;
      EXPECT_EQ(red, 0) << row << "," << column;
      EXPECT_EQ(green, 68) << row << "," << column;
      EXPECT_EQ(blue, 217) << row << "," << column;
    }
  }
  EXPECT_GT(opaque, 100);
  EXPECT_GT(soft, 20);
  EXPECT_GT(clear, 300);
  // The corners are ground, not figure.
  for (const std::size_t corner : {0u, 31u, 31u * 32u, 32u * 32u - 1u}) {
    EXPECT_EQ(icon[kPixels + corner * 4 + 3], 0);
  }
}

TEST(FaviconTest, ServesTheIconForAnyMethod) {
  const auto icon = NewFavicon();
  for (const std::string method : {"GET", "POST", "DELETE"}) {
    http::Request request;
    request.method = method;
    icon.ServeHTTP(request);
    EXPECT_EQ(request.writer.Status(), 200u);
    EXPECT_EQ(request.writer.Header("Content-Type"), "image/x-icon");
    EXPECT_EQ(request.writer.Body(), icon.Body());
  }
}

}  // namespace
}  // namespace quillmon::web
