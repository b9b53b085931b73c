#include "peripherals/i2c_lines.h"

#include <algorithm>

namespace quillon::sim {

void I2cLines::schedule(Driver d, Wire w, bool level, Picoseconds at) { pending_.add(at, Change{d, w, level}); }

void I2cLines::cancel_after(Driver d, Picoseconds t) {
  pending_.drop_after(t, [d](const Change& c) { return c.d == d; });
}

Picoseconds I2cLines::next_change() const {
  const Picoseconds driven = pending_.empty() ? kNever : pending_.front().first;
  return std::min({driven, risen_at_[0], risen_at_[1]});
}

void I2cLines::advance_to(Picoseconds now) {
  for (;;) {
    const Picoseconds driven = pending_.empty() ? kNever : pending_.front().first;
    const std::size_t rising = risen_at_[0] <= risen_at_[1] ? 0 : 1;
    const Picoseconds risen = risen_at_[rising];
    if (std::min(driven, risen) > now) return;
    if (risen <= driven) {
      // The pull-up has charged the line.
      risen_at_[rising] = kNever;
      set_wire(rising, true, risen);
      continue;
    }
    const auto [at, change] = pending_.front();
    pending_.pop_front();
    apply(change, at);
  }
}

bool I2cLines::held_low_by_other(Driver self, Wire w) const {
  for (unsigned d = 0; d < kDriverCount; ++d) {
    if (d != self && !drive_[d][index(w)]) return true;
  }
  return false;
}

void I2cLines::apply(const Change& c, Picoseconds at) {
  const std::size_t i = index(c.w);
  const bool was = drive_[c.d][i];
  drive_[c.d][i] = c.level;
  if (c.d == kGpio && c.w == Wire::Scl && was != c.level) check_gpio_scl(c.level, at);
  bool released = true;
  for (const auto& driver : drive_) released = released && driver[i];
  if (!released) {
    risen_at_[i] = kNever;  // pulled low again before the line had risen
    set_wire(i, false, at);
  } else if (!wire_[i] && risen_at_[i] == kNever) {
    if (rise_time_ == 0) {
      set_wire(i, true, at);
    } else {
      risen_at_[i] = at + rise_time_;
    }
  }
}

void I2cLines::set_wire(std::size_t i, bool level, Picoseconds at) {
  if (level == wire_[i]) return;
  const Picoseconds phase = at - changed_at_[i];
  wire_[i] = level;
  changed_at_[i] = at;
  (level ? rises_ : falls_)[i]++;
  if (i == 0 && !level && phase >= kSensorMinHigh) ++clocks_;
  // SDA rising while SCL is high: a STOP condition for every device on the bus.
  if (i == 1 && level && wire_[0]) ++stops_;
  ready_.push(Edge{i == 0 ? Wire::Scl : Wire::Sda, level, at});
}

// A low phase runs from the GPIO's pull to its release; a high phase from
// the wire having risen after that release to the next pull (0 when it
// never rose).
void I2cLines::check_gpio_scl(bool released, Picoseconds at) {
  if (released) {
    if (gpio_scl_low_at_ != kNever && at - gpio_scl_low_at_ < kMinLow)
      short_phase_ = std::pair{true, at - gpio_scl_low_at_};
    gpio_scl_released_at_ = at;
    return;
  }
  if (gpio_scl_released_at_ != kNever && gpio_scl_low_at_ != kNever) {
    const Picoseconds high = wire_[0] && changed_at_[0] >= gpio_scl_released_at_ ? at - changed_at_[0] : 0;
    if (high < kMinHigh) short_phase_ = std::pair{false, high};
  }
  gpio_scl_low_at_ = at;
}

}  // namespace quillon::sim
