#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillmon {

// The first eight bytes of a text as one number that orders as the bytes
// do, zeros after a shorter text. Of two texts without NUL bytes, those whose
// heads differ order as their heads; equal heads need the whole texts
// compared. Sorting by heads first compares numbers where a byte-wise
// comparison would call memcmp.
inline std::uint64_t ByteOrderHead(std::string_view text) {
  if (text.size() >= 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data(), 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
  }
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    head |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  }
  return head;
}

}  // namespace quillmon
