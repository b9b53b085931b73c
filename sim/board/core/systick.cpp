#include "core/systick.h"

namespace quillon::sim {

std::uint32_t SysTick::value_at(Cycles now) const {
  if (!enabled()) return frozen_value_;
  std::uint64_t ticks = (now - anchor_cycle_).count() / divider();
  if (ticks < anchor_value_) return anchor_value_ - static_cast<std::uint32_t>(ticks);
  if (reload_ == 0) return 0;
  // At anchor_value_ ticks it reads 0, the next tick reloads, and so on every reload+1 ticks.
  std::uint64_t phase = (ticks - anchor_value_) % (std::uint64_t{reload_} + 1);
  return phase == 0 ? 0 : reload_ + 1 - static_cast<std::uint32_t>(phase);
}

void SysTick::anchor(Cycles now, std::uint32_t value) {
  anchor_cycle_ = now;
  anchor_value_ = value;
  frozen_value_ = value;
  if (!enabled()) {
    next_wrap_ = kNeverCycle;
    return;
  }
  // Counting from 1 to 0 raises the flag; a counter already at 0 reloads first.
  std::uint64_t first = value > 0 ? value : (reload_ > 0 ? std::uint64_t{reload_} + 1 : 0);
  next_wrap_ = first == 0 ? kNeverCycle : now + Cycles{first * divider()};
}

bool SysTick::catch_up(Cycles now) {
  bool raised = false;
  while (next_wrap_ <= now) {
    count_flag_ = true;
    raised = raised || (csr_ & kCsrTickInt) != 0;
    if (last_wrap_ != kNeverCycle) measured_period_ = next_wrap_ - last_wrap_;
    last_wrap_ = next_wrap_;
    ++wraps_;
    // Re-anchor at this zero so a later RVR write takes effect from the next reload.
    anchor(next_wrap_, 0);
  }
  return raised;
}

std::uint32_t SysTick::read(std::uint32_t offset, Cycles now) {
  const std::uint32_t v = peek(offset, now);
  if (offset == 0x0) count_flag_ = false;  // COUNTFLAG clears on read
  return v;
}

std::uint32_t SysTick::peek(std::uint32_t offset, Cycles now) const {
  switch (offset) {
    case 0x0: return csr_ | (count_flag_ ? kCsrCountFlag : 0);
    case 0x4: return reload_;
    case 0x8: return value_at(now);
    case 0xC: return kCalib;
    default: return 0;
  }
}

void SysTick::write(std::uint32_t offset, std::uint32_t value, Cycles now) {
  switch (offset) {
    case 0x0: {
      std::uint32_t current = value_at(now);
      csr_ = value & (kCsrEnable | kCsrTickInt | kCsrClkSource);
      anchor(now, current);
      break;
    }
    case 0x4:
      anchor(now, value_at(now));
      reload_ = value & 0x00FF'FFFF;
      anchor(now, anchor_value_);
      break;
    case 0x8:  // any write clears the counter and COUNTFLAG
      count_flag_ = false;
      anchor(now, 0);
      break;
    default: break;
  }
}

}  // namespace quillon::sim
