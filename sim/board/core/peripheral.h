// Seams between the simulated core and the peripheral models of the board.
#pragma once

#include <cstdint>
#include <string>

#include "sim_types.h"

namespace quillon::sim {

// A memory-mapped register block of the simulated STM32F103.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  // Offsets are from the block's base address; size is 1, 2 or 4 bytes.
  virtual std::uint32_t read(std::uint32_t offset, unsigned size) = 0;
  virtual void write(std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
  // What read() would return, as a debugger sees it: nothing changes (no flag
  // cleared, no sequence advanced, no problem reported).
  virtual std::uint32_t peek(std::uint32_t offset, unsigned size) const = 0;
  // Brings the model up to `now`. The board calls it before every access and
  // whenever simulated time reaches next_event().
  virtual void advance_to(Picoseconds now) { (void)now; }
  // The next time the model changes state by itself (a byte finished, a flag
  // set), or kNever. The board fast-forwards polls and idle loops to it.
  virtual Picoseconds next_event() const { return kNever; }
};

// What a peripheral model sees of the rest of the board.
class BoardPort {
 public:
  virtual ~BoardPort() = default;
  virtual Picoseconds now() const = 0;
  virtual std::uint32_t pclk1_hz() const = 0;
  // RCC_APB1ENR bit `bit` is set (the peripheral's clock runs).
  virtual bool apb1_clock_on(unsigned bit) const = 0;
  // GPIO port 'A'..'D', pin 0..15 is configured as an alternate-function
  // output of the given kind.
  virtual bool pin_alternate(char port, unsigned pin, bool open_drain) const = 0;
  // AFIO_MAPR.I2C1_REMAP is set (I2C1 on PB8/PB9).
  virtual bool i2c1_remapped() const = 0;
  // A wire changed level at now().
  virtual void wire(Wire w, bool level) = 0;
  // USART2 finished shifting out a byte (its stop bit) at now().
  virtual void console(std::uint8_t byte) = 0;
  // One line for --trace (stderr).
  virtual void trace(const std::string& line) = 0;
  // The firmware used a peripheral in a way silicon would punish.
  virtual void problem(const std::string& line) = 0;
};

}  // namespace quillon::sim
