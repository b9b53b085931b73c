// What the planned wire faults do to the sensor bus, apart from the I2C1
// protocol: SDA stuck low by the board, the sensor holding SDA low until it
// has seen its clocks, and the errata's BUSY flag locked by the pins' analog
// filters. Each fault either waits for a time (next_change() tells when) or
// for the wires to move (the model calls update() after every line change),
// so nothing a fault does can fall between the model's fast-path checks.
#pragma once

#include <cstdint>

#include "core/peripheral.h"
#include "peripherals/i2c_fault_plan.h"
#include "peripherals/i2c_lines.h"

namespace quillon::sim {

class I2cWireFaults {
 public:
  explicit I2cWireFaults(const I2cFaults& faults) : faults_(faults) {}

  // Schedules the board's stuck SDA on the wires: a property of the board,
  // seen whatever the controller does.
  void plant(I2cLines& lines) const;
  // Acts on the wires as they are at `t`; `bus_idle`: the controller is not
  // master, so the sensor may start holding SDA.
  void update(Picoseconds t, bool bus_idle, I2cLines& lines, BoardPort& board);
  // The earliest time at which update() acts with no wire moving (kNever
  // when none); a time already past means it acts at the next chance.
  Picoseconds next_change() const;

  // BUSY reads 1 and no START goes out.
  bool busy_locked() const { return busy_locked_; }
  // SWRST: clears a locked BUSY once the filters follow the pins again.
  void software_reset(BoardPort& board);

 private:
  const I2cFaults& faults_;
  int stuck_traced_ = 0;  // 1 once the stuck SDA began, 2 once it ended
  // the sensor holding SDA
  bool hold_active_ = false, hold_done_ = false;
  std::uint64_t hold_clocks_at_ = 0;
  // BUSY locked by the analog filter
  bool busy_locked_ = false, lock_done_ = false, filter_free_ = false;
  std::uint64_t lock_rises_scl_ = 0, lock_rises_sda_ = 0;
};

}  // namespace quillon::sim
