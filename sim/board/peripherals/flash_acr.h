// Flash interface (0x40022000): ACR wait states and prefetch buffer. The
// program/erase registers go to the FPEC model when the board has one, else
// they read their reset values and ignore writes.
#pragma once

#include <cstdint>
#include <functional>

#include "core/peripheral.h"
#include "peripherals/flash_program.h"

namespace quillon::sim {

class FlashAcr : public Peripheral {
 public:
  FlashAcr(BoardPort& board, std::function<std::uint32_t()> sysclk_hz);
  std::uint32_t read(std::uint32_t offset, unsigned size) override { return peek(offset, size); }
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

  // Reports a core clock the programmed wait states cannot sustain.
  void check();
  std::uint32_t latency() const { return acr_ & 7; }
  bool prefetch_on() const { return (acr_ & kPrftbe) != 0; }
  void set_programmer(FlashProgram* fpec) { fpec_ = fpec; }

 private:
  static constexpr std::uint32_t kPrftbe = 1U << 4, kPrftbs = 1U << 5;
  BoardPort& board_;
  std::function<std::uint32_t()> sysclk_hz_;
  std::uint32_t acr_ = 0x30;  // prefetch enabled and running, zero wait states
  bool reported_ = false;
  FlashProgram* fpec_ = nullptr;
};

}  // namespace quillon::sim
