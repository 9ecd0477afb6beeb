#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace quillmon {

// The first eight bytes of a text as one number that orders as the bytes
// do, zeros after a shorter text. Of two texts without NUL bytes, those whose
// heads differ order as their heads; equal heads need the whole texts
// compared. Sorting by heads first compares numbers where a byte-wise
// comparison would call memcmp.
constexpr std::uint64_t ByteOrderHead(std::string_view text) {
  std::uint64_t head = 0;
  const std::size_t n = std::min<std::size_t>(text.size(), 8);
  for (std::size_t i = 0; i < n; ++i) {
    head |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
  }
  return head;
}

}  // namespace quillmon
