// The faults a run injects on the I2C bus, and when: the wire faults' time
// marks, the sensor's unplug windows, and which address phases and data bytes
// go unanswered. I2c1Model asks it; what the wires then do stays in the model.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "i2c_slave.h"
#include "sim_types.h"

namespace quillon::sim {

struct I2cFaults {
  double nack_rate = 0;                                     // chance that an address phase goes unanswered
  std::vector<std::uint64_t> nack_at;                       // transactions (1-based) whose first address is NACKed
  std::vector<std::pair<Picoseconds, Picoseconds>> unplug;  // sensor unplugged (bus and supply) in [first, second)
  Picoseconds sda_stuck_from = kNever;                      // SDA held low by the board from then
  Picoseconds sda_stuck_until = kNever;                     // ... until then
  Picoseconds sda_hold_from = kNever;                       // the sensor starts holding SDA low then
  unsigned sda_hold_clocks = 0;                             // ... until it has seen this many SCL clocks
  Picoseconds busy_lock_from = kNever;                      // BUSY locked by the analog filter from then
  std::vector<std::uint64_t> nack_byte;                     // data bytes (1-based, over the run) refused
  std::uint64_t seed = 1;                                   // for nack_rate
};

class I2cFaultPlan {
 public:
  explicit I2cFaultPlan(const I2cFaults& faults);

  const I2cFaults& faults() const { return faults_; }

  // When the wire faults begin or end (stuck SDA, the sensor's hold, the
  // BUSY lock), earliest first; kNever for those not planned.
  const std::array<Picoseconds, 4>& wire_marks() const { return wire_marks_; }
  // The first fault boundary after `now`, unplug and plug-in included, or kNever.
  Picoseconds next_mark(Picoseconds now) const;

  // Unplugging takes the slave's supply too: it comes back in its power-on
  // state. Plugging back in restores whatever presence the board had set.
  void apply_unplug(Picoseconds t, I2cSlave& slave);
  bool unplugged() const { return unplugged_; }

  // The address phase goes unanswered: the `transaction`-th one's first
  // address by number, or any by chance (one draw per address phase).
  bool nack_address(std::uint64_t transaction, bool first_address);
  // The `data_byte`-th data byte of the run is refused.
  bool nack_data(std::uint64_t data_byte) const;

 private:
  I2cFaults faults_;
  // Asked at every register access: worked out once, sorted.
  std::array<Picoseconds, 4> wire_marks_;
  std::vector<Picoseconds> all_marks_;  // wire marks and unplug boundaries
  std::uint64_t rng_;
  bool unplugged_ = false;
  bool present_before_unplug_ = true;
};

}  // namespace quillon::sim
