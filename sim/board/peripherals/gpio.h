// A GPIO port of the STM32F103 (CRL/CRH/IDR/ODR/BSRR/BRR/LCKR). Without its
// APB2 clock the port reads 0 and ignores writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

#include "core/peripheral.h"

namespace quillon::sim {

class GpioPort : public Peripheral {
 public:
  // `external(pin)`: the level something outside drives or pulls the pin to, or
  // nullopt when nothing does (input pull resistors then decide; floating reads 0).
  GpioPort(char name, BoardPort& board, std::function<bool()> clock_on,
           std::function<std::optional<bool>(unsigned)> external);

  std::uint32_t read(std::uint32_t offset, unsigned size) override;
  std::uint32_t peek(std::uint32_t offset, unsigned size) const override;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value) override;

  char name() const { return name_; }
  unsigned mode(unsigned pin) const { return config(pin) & 3; }  // 0 input, else output speed
  unsigned cnf(unsigned pin) const { return config(pin) >> 2; }
  bool alternate(unsigned pin, bool open_drain) const { return mode(pin) != 0 && cnf(pin) == (open_drain ? 3U : 2U); }
  // The level IDR shows for `pin`.
  bool level(unsigned pin) const;
  // The pin is a general-purpose output with ODR 0: it pulls its line low.
  bool pulls_low(unsigned pin) const { return mode(pin) != 0 && cnf(pin) < 2 && ((odr_ >> pin) & 1U) == 0; }
  // Called after every write that may change a pin's configuration or output.
  void set_listener(std::function<void()> changed) { changed_ = std::move(changed); }
  std::uint32_t odr() const { return odr_; }

 private:
  unsigned config(unsigned pin) const { return (cr_[pin / 8] >> (4 * (pin % 8))) & 0xF; }
  std::uint32_t idr() const;
  void write_cr(unsigned half, std::uint32_t value);
  void write_lckr(std::uint32_t value);
  bool clock_ok(const char* what);

  char name_;
  BoardPort& board_;
  std::function<bool()> clock_on_;
  std::function<std::optional<bool>(unsigned)> external_;
  std::function<void()> changed_;
  std::uint32_t cr_[2] = {0x4444'4444, 0x4444'4444};  // floating inputs
  std::uint32_t odr_ = 0;
  std::uint32_t lckr_ = 0;
  unsigned lock_step_ = 0;
  bool clock_reported_ = false;
};

}  // namespace quillon::sim
