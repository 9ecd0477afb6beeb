/*
 * Turns base-64 text into bytes four characters at a time: each group packs four 6-bit values into
 * 24 bits, which are then cut into up to three bytes. Padding is counted once up front and
 * accepted only in the last group, so an "=" elsewhere fails in SextetOf. Empty text decodes to an
 * empty string.
 */
#include "util/base64.h"

#include <cstdint>

namespace quillmon {
namespace {

int SextetOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (text.ends_with("==")) {
    padding = 2;
  } else if (text.ends_with('=')) {
    padding = 1;
  }
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[at + i];
      int sextet = 0;
      if (last && i >= 4 - padding) {
        if (c != '=') return std::nullopt;
      } else {
        sextet = SextetOf(c);
        if (sextet < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(sextet);
    }
    // One "=" leaves two bytes and two leave one: "TQ==" packs to 0x4D0000, whose top byte is "M".
    const std::size_t bytes = last ? 3 - padding : 3;
    // Bits beyond the last byte must be zero, as in a canonical encoding.
    if (bytes < 3 && (group & ((1u << (8 * (3 - bytes))) - 1)) != 0) return std::nullopt;
    for (std::size_t i = 0; i < bytes; ++i) {
      out.push_back(static_cast<char>((group >> (16 - 8 * i)) & 0xff));
    }
  }
  return out;
}

}  // namespace quillmon
