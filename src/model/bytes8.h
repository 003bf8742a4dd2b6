// Eight bytes at a time: the word tricks with which the JSON quoting and the
// shown-text scan pass over the bytes that need nothing.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quorvel::bytes8 {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHigh = 0x8080808080808080ULL;

// Marks (in its high bit) each byte of w equal to c.
inline std::uint64_t equal_to(std::uint64_t w, unsigned char c) {
  const std::uint64_t x = w ^ (kOnes * c);
  return (x - kOnes) & ~x & kHigh;
}

// Marks each byte of w below 0x20.
inline std::uint64_t below_space(std::uint64_t w) { return (w - kOnes * 0x20) & ~w & kHigh; }

// The first place at or after i whose byte `marks` (eight bytes -> their
// marks) marks, or where fewer than eight bytes are left. Marks above the
// lowest may be false (a borrow runs on), the lowest is exact.
template <typename Marks>
std::size_t skip_unmarked(std::string_view s, std::size_t i, Marks marks) {
  while (i + 8 <= s.size()) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (const std::uint64_t m = marks(w)) {
      if constexpr (std::endian::native == std::endian::little) i += static_cast<std::size_t>(std::countr_zero(m)) / 8;
      return i;
    }
    i += 8;
  }
  return i;
}

}  // namespace quorvel::bytes8
