// A device on an I2C bus, as the bus master's model drives it: byte-level
// transactions, and a supply the board's faults can take away.
#pragma once

#include <cstdint>

#include "sim_types.h"  // Picoseconds

namespace quillon::sim {

class I2cSlave {
 public:
  virtual ~I2cSlave() = default;

  // START (or repeated START) followed by the address byte. Returns the ACK.
  virtual bool address(std::uint8_t addr7, bool read) = 0;
  // A byte written by the master after an acknowledged write address. Returns the ACK.
  virtual bool write_byte(std::uint8_t byte) = 0;
  // A byte the master clocks in after an acknowledged read address.
  virtual std::uint8_t read_byte() = 0;
  // STOP condition.
  virtual void stop() = 0;

  // Brings the device up to `now` (monotonic) before the bus looks at it.
  virtual void advance_to(Picoseconds now) = 0;

  // An absent device NACKs its address.
  virtual void set_present(bool present) = 0;
  virtual bool present() const = 0;
  // The supply goes away and comes back: the device is in its power-on state.
  virtual void power_cycle() = 0;

 protected:
  I2cSlave() = default;
  I2cSlave(const I2cSlave&) = default;
  I2cSlave& operator=(const I2cSlave&) = default;
};

}  // namespace quillon::sim
