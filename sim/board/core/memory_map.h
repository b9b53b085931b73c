// Address map of the STM32F103RB as the simulator lays it out.
#pragma once

#include <cstdint>
#include <vector>

namespace quillon::sim {

inline constexpr std::uint32_t kFlashBase = 0x0800'0000;
inline constexpr std::uint32_t kFlashSize = 128 * 1024;
inline constexpr std::uint32_t kFlashAlias = 0x0000'0000;  // boot alias of flash
inline constexpr std::uint32_t kRamBase = 0x2000'0000;
inline constexpr std::uint32_t kRamSize = 20 * 1024;
inline constexpr std::uint32_t kScsBase = 0xE000'E000;
inline constexpr std::uint32_t kScsSize = 0x1000;
inline constexpr std::uint32_t kBlockSize = 0x400;  // every APB/AHB register block

inline constexpr std::uint32_t kUsart2Base = 0x4000'4400;
inline constexpr std::uint32_t kI2c1Base = 0x4000'5400;
inline constexpr std::uint32_t kAfioBase = 0x4001'0000;
inline constexpr std::uint32_t kGpioABase = 0x4001'0800;  // ports B, C, D follow at 0x400 steps
inline constexpr std::uint32_t kRccBase = 0x4002'1000;
inline constexpr std::uint32_t kFlashIfBase = 0x4002'2000;

// Host buffers behind the core's flash and RAM.
struct Memory {
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(kFlashSize, 0xFF);  // erased
  std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(kRamSize, 0);

  bool in_flash(std::uint32_t address) const {
    std::uint32_t offset = address - kFlashBase;
    if (address < kFlashSize) offset = address;  // boot alias
    return offset < kFlashSize;
  }
  // The `size` bytes at `address` in flash, its boot alias or RAM; nullptr
  // unless all of them are in one of those.
  const std::uint8_t* at(std::uint32_t address, std::uint32_t size) const;
  // Little-endian word of flash or RAM; false when the address is elsewhere.
  bool read32(std::uint32_t address, std::uint32_t& value) const;
};

}  // namespace quillon::sim
