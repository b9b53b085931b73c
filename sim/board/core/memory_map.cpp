#include "core/memory_map.h"

namespace quillon::sim {

const std::uint8_t* Memory::at(std::uint32_t address, std::uint32_t size) const {
  if (address < kFlashSize && kFlashSize - address >= size) return &flash[address];  // boot alias
  if (address - kFlashBase < kFlashSize && kFlashSize - (address - kFlashBase) >= size) {
    return &flash[address - kFlashBase];
  }
  if (address - kRamBase < kRamSize && kRamSize - (address - kRamBase) >= size) return &ram[address - kRamBase];
  return nullptr;
}

bool Memory::read32(std::uint32_t address, std::uint32_t& value) const {
  const std::uint8_t* p = at(address, 4);
  if (p == nullptr) return false;
  value = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  return true;
}

}  // namespace quillon::sim
