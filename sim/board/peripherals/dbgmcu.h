// Debug support block of the STM32F103 at 0xE0042000: IDCODE and DBGMCU_CR.
// DBG_SLEEP keeps HCLK running while the core sleeps in WFI, so a debugger
// stays attached; the board notes whether it was set when the core sleeps.
// DBG_IWDG_STOP freezes the independent watchdog while a debugger holds the
// core. DBGMCU_CR is cleared only at power-on, not by a system reset.
#pragma once

#include <cstdint>

#include "core/peripheral.h"

namespace quillon::sim {

class Dbgmcu : public Peripheral {
 public:
  static constexpr std::uint32_t kBase = 0xE004'2000;
  static constexpr std::uint32_t kSize = 0x1000;
  static constexpr std::uint32_t kIdcode = 0x2003'6410;  // medium density, revision X
  static constexpr std::uint32_t kDbgSleep = 1U << 0;

  std::uint32_t read(std::uint32_t offset, unsigned size) override { return peek(offset, size); }
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

  static constexpr std::uint32_t kDbgIwdgStop = 1U << 8;

  bool debug_in_sleep() const { return (cr_ & kDbgSleep) != 0; }
  // The independent watchdog stops while the core is halted by a debugger.
  bool iwdg_stops_in_debug() const { return (cr_ & kDbgIwdgStop) != 0; }

 private:
  std::uint32_t cr_ = 0;
};

}  // namespace quillon::sim
