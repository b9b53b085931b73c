/*
 * Reads a little-endian word from flash, found at address 0 and again at kFlashBase, or from RAM.
 */
#include "memory_map.h"

namespace quillon::sim {

bool Memory::read32(std::uint32_t address, std::uint32_t& value) const {
  const std::uint8_t* p = nullptr;
  // The limit is size minus 3 so all four bytes fit; below a base, the subtraction wraps and
  // fails.
  if (address < kFlashSize - 3) {
    p = &flash[address];
  } else if (address - kFlashBase < kFlashSize - 3) {
    p = &flash[address - kFlashBase];
  } else if (address - kRamBase < kRamSize - 3) {
    p = &ram[address - kRamBase];
  } else {
    return false;
  }
  value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return true;
}

}  // namespace quillon::sim
