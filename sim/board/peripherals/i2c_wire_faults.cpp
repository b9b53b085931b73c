/*
 * Plays the planned SDA and BUSY faults as one-way sequences, each happening at most once per
 * object. plant() queues the board's stuck SDA ahead of time, and update() only traces it. The
 * sensor's hold and the BUSY lock start by time in update() and progress by edge counts, measured
 * against a snapshot taken at their start. The lock ends in software_reset(), once update() has
 * seen the filters freed.
 */
#include "peripherals/i2c_wire_faults.h"

#include <algorithm>
#include <string>

namespace quillon::sim {

void I2cWireFaults::plant(I2cLines& lines) const {
  // An end time without a start plans nothing.
  if (faults_.sda_stuck_from == kNever) return;
  lines.schedule(I2cLines::kBoardFault, Wire::Sda, false, faults_.sda_stuck_from);
  if (faults_.sda_stuck_until != kNever)
    lines.schedule(I2cLines::kBoardFault, Wire::Sda, true, faults_.sda_stuck_until);
}

Picoseconds I2cWireFaults::next_change() const {
  Picoseconds next = kNever;
  if (stuck_traced_ == 0) next = std::min(next, faults_.sda_stuck_from);
  if (stuck_traced_ == 1) next = std::min(next, faults_.sda_stuck_until);
  if (!busy_locked_ && !lock_done_) next = std::min(next, faults_.busy_lock_from);
  if (!hold_active_ && !hold_done_) next = std::min(next, faults_.sda_hold_from);
  // Freeing the filters and ending the hold wait for the wires to move.
  return next;
}

void I2cWireFaults::update(Picoseconds t, bool bus_idle, I2cLines& lines, BoardPort& board) {
  if (t >= faults_.sda_stuck_from && stuck_traced_ == 0) {
    stuck_traced_ = 1;
    board.trace("i2c SDA stuck low (board fault)");
  }
  // A separate test rather than an else, so a late call past both times traces the start and then
  // the end.
  if (t >= faults_.sda_stuck_until && stuck_traced_ == 1) {
    stuck_traced_ = 2;
    board.trace("i2c SDA stuck fault over");
  }
  if (!busy_locked_ && !lock_done_ && t >= faults_.busy_lock_from) {
    busy_locked_ = true;
    lock_rises_scl_ = lines.rises(Wire::Scl);
    lock_rises_sda_ = lines.rises(Wire::Sda);
    board.trace("i2c BUSY locked: the pins' analog filters hold their outputs low");
  }
  // Both wires must rise after the lock began: with 5 SCL rises in the snapshot, the 6th counts,
  // but SDA needs a new rise as well.
  if (busy_locked_ && !filter_free_ && lines.rises(Wire::Scl) > lock_rises_scl_ &&
      lines.rises(Wire::Sda) > lock_rises_sda_) {
    filter_free_ = true;
    board.trace("i2c analog filters follow the pins again; BUSY stays set until SWRST");
  }
  // The sensor, reset in the middle of a byte it was sending, keeps driving a 0.
  if (!hold_active_ && !hold_done_ && t >= faults_.sda_hold_from && bus_idle) {
    // A hold that falls due during a transfer waits for an idle bus; until then next_change()
    // keeps returning the past time.
    hold_active_ = true;
    hold_clocks_at_ = lines.clocks();
    lines.schedule(I2cLines::kSensor, Wire::Sda, false, t);
    lines.advance_to(t);
    board.trace("i2c sensor holds SDA low until it sees " + std::to_string(faults_.sda_hold_clocks) + " clocks");
  }
  // Counts SCL falls that follow a high phase of at least 0.6 us. A planned count of 0 ends the
  // hold in the call that began it.
  if (hold_active_ && lines.clocks() - hold_clocks_at_ >= faults_.sda_hold_clocks) {
    hold_active_ = false;
    hold_done_ = true;
    lines.schedule(I2cLines::kSensor, Wire::Sda, true, t);
    lines.advance_to(t);
    board.trace("i2c sensor releases SDA after " + std::to_string(lines.clocks() - hold_clocks_at_) + " clocks");
  }
}

void I2cWireFaults::software_reset(BoardPort& board) {
  // A reset that comes before both wires have risen leaves the lock in place, and another is
  // needed afterwards.
  if (!busy_locked_ || !filter_free_) return;
  busy_locked_ = false;
  lock_done_ = true;
  board.trace("i2c BUSY cleared by SWRST");
}

}  // namespace quillon::sim
