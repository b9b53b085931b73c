/*
 * Answers what is planned for a run from its own copy of the settings. The constructor sorts the
 * time marks once, so next_mark() can find the next boundary by binary search. Unplugging has
 * state: apply_unplug() compares the windows with the last known state and touches the slave only
 * when that changes. nack_address() and nack_data() look numbers up in lists, and the former may
 * also advance a random state started from the seed.
 */
#include "peripherals/i2c_fault_plan.h"

#include <algorithm>

namespace quillon::sim {

I2cFaultPlan::I2cFaultPlan(const I2cFaults& faults)
    : faults_(faults),
      wire_marks_{faults.sda_stuck_from, faults.sda_stuck_until, faults.sda_hold_from, faults.busy_lock_from},
      rng_(faults.seed) {
  std::sort(wire_marks_.begin(), wire_marks_.end());
  all_marks_.assign(wire_marks_.begin(), wire_marks_.end());
  for (const auto& [from, to] : faults_.unplug) {
    all_marks_.push_back(from);
    all_marks_.push_back(to);
  }
  std::sort(all_marks_.begin(), all_marks_.end());
  // Faults not asked for are marked kNever: a mark that never comes, which
  // next_mark() need not search (it is asked at every register access).
  std::erase(all_marks_, kNever);
}

Picoseconds I2cFaultPlan::next_mark(Picoseconds now) const {
  const auto next = std::upper_bound(all_marks_.begin(), all_marks_.end(), now);
  return next == all_marks_.end() ? kNever : *next;
}

void I2cFaultPlan::apply_unplug(Picoseconds t, I2cSlave& slave) {
  if (faults_.unplug.empty()) return;
  bool out = false;
  for (const auto& [from, to] : faults_.unplug) out = out || (t >= from && t < to);
  // Windows that touch act as one: [10, 20) and [20, 30) cause no plug-in at 20.
  if (out == unplugged_) return;
  unplugged_ = out;
  if (out) {
    present_before_unplug_ = slave.present();
    slave.power_cycle();
  }
  slave.set_present(!out && present_before_unplug_);
}

bool I2cFaultPlan::nack_address(std::uint64_t transaction, bool first_address) {
  bool nack =
      first_address && std::find(faults_.nack_at.begin(), faults_.nack_at.end(), transaction) != faults_.nack_at.end();
  // The draw happens even when the list has already decided, so adding an entry to nack_at does
  // not shift later random results.
  if (faults_.nack_rate > 0) {
    // splitmix64: the same sequence on every host.
    std::uint64_t z = (rng_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits give u in [0, 1), so a rate of 1 refuses every address phase.
    const double u = static_cast<double>(z >> 11) * 0x1.0p-53;
    nack = nack || u < faults_.nack_rate;
  }
  return nack;
}

bool I2cFaultPlan::nack_data(std::uint64_t data_byte) const {
  return std::find(faults_.nack_byte.begin(), faults_.nack_byte.end(), data_byte) != faults_.nack_byte.end();
}

}  // namespace quillon::sim
