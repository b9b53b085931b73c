// Alternate-function I/O (0x40010000): EVCR, MAPR (remaps, write-only SWJ_CFG
// that reads back undefined),
// EXTICR1-4, MAPR2. Needs its APB2 clock.
#pragma once

#include <cstdint>
#include <functional>

#include "core/peripheral.h"

namespace quillon::sim {

class Afio : public Peripheral {
 public:
  static constexpr std::uint32_t kI2c1Remap = 1U << 1;
  static constexpr std::uint32_t kUsart2Remap = 1U << 3;
  static constexpr std::uint32_t kSwjCfgShift = 24;

  Afio(BoardPort& board, std::function<bool()> clock_on);
  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

  bool i2c1_remapped() const { return (mapr_ & kI2c1Remap) != 0; }
  // For a pin in an alternate-function mode: false when none of the board's
  // peripherals is routed to it with the current remaps (only the pins of
  // I2C1 and USART2 are known; any other pin counts as routed).
  bool alternate_routed(char port, unsigned pin) const;
  // Called after every write to MAPR.
  void set_listener(std::function<void()> changed) { changed_ = std::move(changed); }
  // Last value written to SWJ_CFG (the field reads back undefined).
  std::uint32_t swj_cfg() const { return swj_cfg_; }

 private:
  std::uint32_t* word(std::uint32_t offset);
  const std::uint32_t* word(std::uint32_t offset) const;

  BoardPort& board_;
  std::function<bool()> clock_on_;
  std::uint32_t evcr_ = 0;
  std::uint32_t mapr_ = 0;  // without SWJ_CFG
  std::uint32_t exticr_[4] = {};
  std::uint32_t mapr2_ = 0;
  std::uint32_t swj_cfg_ = 0;
  bool clock_reported_ = false;
  std::function<void()> changed_;
};

}  // namespace quillon::sim
