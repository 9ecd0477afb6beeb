#include "web/favicon.h"

#include <array>
#include <cstdint>
#include <memory>
#include <numbers>

namespace quillmon::web {
namespace {

constexpr int kSide = 32;
constexpr int kSubsamples = 4;  // per axis: 16 samples give soft edges
constexpr std::uint32_t kBitmapHeaderSize = 40;
constexpr std::uint32_t kPixelBytes = kSide * kSide * 4;
constexpr std::uint32_t kMaskBytes = kSide * kSide / 8;  // rows of 32 bits need no padding
constexpr std::uint32_t kImageOffset = 6 + 16;           // icon directory + one entry

// The figure: a dial whose ring opens at the bottom, with a hub and a needle
// pointing up and to the right. Coordinates run from the top-left corner.
// Squared distances and a cosine stand in for hypot and atan2, so the binary
// needs nothing from libm.
bool InFigure(double x, double y) {
  const double dx = x - 16.0;
  const double dy = y - 16.0;
  const double radiusSquared = dx * dx + dy * dy;
  // The ring's gap spans 40 degrees either side of straight down (+y): a
  // point is outside it when its angle from down is wider, that is when its
  // cosine dy / radius is smaller than cos(40 degrees).
  constexpr double kGapCosine = 0.766044443118978;
  const bool outsideGap = dy < 0 || dy * dy < kGapCosine * kGapCosine * radiusSquared;
  const bool onRing = radiusSquared >= 10.5 * 10.5 && radiusSquared <= 14.5 * 14.5 && outsideGap;
  const bool onHub = radiusSquared <= 3.2 * 3.2;
  // The needle runs from the centre towards (24, 8), 8 * sqrt(2) long.
  constexpr double kLength = 8.0 * std::numbers::sqrt2;
  const double along = (dx * 8.0 - dy * 8.0) / kLength;
  const double across = (dx * 8.0 + dy * 8.0) / kLength;
  const bool onNeedle = along >= 0 && along <= kLength && across >= -1.3 && across <= 1.3;
  return onRing || onHub || onNeedle;
}

std::uint8_t Alpha(int column, int row) {
  int covered = 0;
  for (int sy = 0; sy < kSubsamples; ++sy) {
    for (int sx = 0; sx < kSubsamples; ++sx) {
      const double x = column + (sx + 0.5) / kSubsamples;
      const double y = row + (sy + 0.5) / kSubsamples;
      if (InFigure(x, y)) ++covered;
    }
  }
  return static_cast<std::uint8_t>((covered * 255 + 8) / (kSubsamples * kSubsamples));
}

void PutLe16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void PutLe32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

std::string DrawIcon() {
  std::string ico;
  // Icon directory: reserved, type 1 (icon), one image.
  PutLe16(ico, 0);
  PutLe16(ico, 1);
  PutLe16(ico, 1);
  // Its entry: 32x32, no palette, 1 plane, 32 bits, size and offset.
  ico.push_back(static_cast<char>(kSide));
  ico.push_back(static_cast<char>(kSide));
  ico.push_back(0);
  ico.push_back(0);
  PutLe16(ico, 1);
  PutLe16(ico, 32);
  PutLe32(ico, kBitmapHeaderSize + kPixelBytes + kMaskBytes);
  PutLe32(ico, kImageOffset);
  // Bitmap header; the height counts the colour rows and the mask rows.
  PutLe32(ico, kBitmapHeaderSize);
  PutLe32(ico, kSide);
  PutLe32(ico, kSide * 2);
  PutLe16(ico, 1);
  PutLe16(ico, 32);
  PutLe32(ico, 0);  // uncompressed
  PutLe32(ico, kPixelBytes + kMaskBytes);
  for (int unused = 0; unused < 4; ++unused) PutLe32(ico, 0);

  // Rows are stored bottom-up. Colour: blue 217, green 68, red 0.
  std::array<std::array<std::uint8_t, kSide>, kSide> alpha{};
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) alpha[row][column] = Alpha(column, row);
  }
  for (int row = kSide - 1; row >= 0; --row) {
    for (int column = 0; column < kSide; ++column) {
      const std::uint8_t a = alpha[row][column];
      ico.push_back(static_cast<char>(a != 0 ? 217 : 0));
      ico.push_back(static_cast<char>(a != 0 ? 68 : 0));
      ico.push_back(0);
      ico.push_back(static_cast<char>(a));
    }
  }
  // The mask marks fully transparent pixels with a 1, most significant bit
  // first.
  for (int row = kSide - 1; row >= 0; --row) {
    for (int byte = 0; byte < kSide / 8; ++byte) {
      std::uint8_t bits = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (alpha[row][byte * 8 + bit] == 0) bits |= static_cast<std::uint8_t>(0x80 >> bit);
      }
      ico.push_back(static_cast<char>(bits));
    }
  }
  return ico;
}

}  // namespace

Favicon NewFavicon() {
  static const auto icon = std::make_shared<const std::string>(DrawIcon());
  return Favicon(icon);
}

void Favicon::ServeHTTP(http::Request& request) const {
  request.writer.SetHeader("Content-Type", "image/x-icon");
  request.writer.WriteHeader(200);
  request.writer.WriteShared(body_);
}

}  // namespace quillmon::web
