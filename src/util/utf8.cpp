/*
 * Decodes, checks, repairs and writes UTF-8. DecodeUtf8 holds the validity rules: IsValidUtf8 and
 * ToValidUtf8 advance by the length it returns and take 0 as a bad byte. AppendUtf8 goes the other
 * way, from code point to bytes.
 */
#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmon {

std::size_t DecodeUtf8(std::string_view text, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  // Bytes 80 to BF are continuations, C0 and C1 could only start overlong forms, and leads above
  // F4 would pass U+10FFFF, so all of them end in 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // The minimum refuses overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  codePoint = value;
  return length;
}

bool IsValidUtf8(std::string_view text) {
  // Texts are nearly always ASCII: whole words of it are passed over first.
  while (text.size() >= 8) {
    std::uint64_t word;
    // memcpy allows any alignment, and the mask tests the top bit of all eight bytes, so byte
    // order does not matter.
    std::memcpy(&word, text.data(), 8);
    // The word stays in the text for the loop below, which finishes the rest without returning
    // here.
    if ((word & 0x8080808080808080) != 0) break;
    text.remove_prefix(8);
  }
  char32_t codePoint;
  while (!text.empty()) {
    if (static_cast<unsigned char>(text.front()) < 0x80) {  // the common case, kept cheap
      text.remove_prefix(1);
      continue;
    }
    const std::size_t length = DecodeUtf8(text, codePoint);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t codePoint) {
  if (codePoint < 0x80) {
    out += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    out += static_cast<char>(0xC0 | (codePoint >> 6));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
    out += static_cast<char>(0xE0 | (codePoint >> 12));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (codePoint >> 18));
    out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

std::string ToValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  bool inInvalidRun = false;
  char32_t codePoint;
  while (!text.empty()) {
    const std::size_t length = DecodeUtf8(text, codePoint);
    if (length == 0) {
      // The flag holds until the next valid code point, so a, FF, FE, b yields a single
      // replacement between a and b.
      if (!inInvalidRun) out += "\xEF\xBF\xBD";
      inInvalidRun = true;
      text.remove_prefix(1);
      continue;
    }
    inInvalidRun = false;
    out.append(text.substr(0, length));
    text.remove_prefix(length);
  }
  return out;
}

}  // namespace quillmon
