// Byte and halfword accesses to word-wide registers.
#pragma once

#include <cstdint>

namespace quillon::sim {

inline std::uint32_t lane_bits(std::uint32_t offset, unsigned size) {
  std::uint32_t m = size >= 4 ? 0xFFFF'FFFFU : (size == 2 ? 0xFFFFU : 0xFFU);
  return m << (8 * (offset & 3));
}
// The part of `word` that an access of `size` bytes at `offset` reads.
inline std::uint32_t extract(std::uint32_t word, std::uint32_t offset, unsigned size) {
  return (word & lane_bits(offset, size)) >> (8 * (offset & 3));
}
// `old` with the lanes of a narrow write replaced.
inline std::uint32_t merge(std::uint32_t old, std::uint32_t offset, unsigned size, std::uint32_t value) {
  std::uint32_t lanes = lane_bits(offset, size);
  return (old & ~lanes) | ((value << (8 * (offset & 3))) & lanes);
}

}  // namespace quillon::sim
