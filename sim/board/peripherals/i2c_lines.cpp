#include "peripherals/i2c_lines.h"

#include <iterator>

namespace quillon::sim {

void I2cLines::schedule(Driver d, Wire w, bool level, Picoseconds at) { pending_.emplace(at, Change{d, w, level}); }

void I2cLines::cancel_after(Driver d, Picoseconds t) {
  for (auto it = pending_.upper_bound(t); it != pending_.end();) {
    it = it->second.d == d ? pending_.erase(it) : std::next(it);
  }
}

void I2cLines::advance_to(Picoseconds now) {
  auto it = pending_.begin();
  for (; it != pending_.end() && it->first <= now; ++it) apply(it->second, it->first);
  pending_.erase(pending_.begin(), it);
}

bool I2cLines::held_low_by_other(Driver self, Wire w) const {
  for (unsigned d = 0; d < kDriverCount; ++d) {
    if (d != self && !drive_[d][index(w)]) return true;
  }
  return false;
}

void I2cLines::apply(const Change& c, Picoseconds at) {
  const std::size_t i = index(c.w);
  drive_[c.d][i] = c.level;
  bool level = true;
  for (const auto& driver : drive_) level = level && driver[i];
  if (level == wire_[i]) return;
  wire_[i] = level;
  (level ? rises_ : falls_)[i]++;
  // SDA rising while SCL is high: a STOP condition for every device on the bus.
  if (c.w == Wire::Sda && level && wire_[0]) ++stops_;
  ready_.push(Edge{c.w, level, at});
}

}  // namespace quillon::sim
