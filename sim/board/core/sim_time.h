// Simulated time: core cycles (one per instruction) converted to picoseconds at
// the HCLK in force, rebased at every clock change so nothing drifts.
#pragma once

#include <cstdint>

#include "sim_types.h"  // Picoseconds, kNever, Cycles, kNeverCycle

namespace quillon::sim {

class SimTime {
 public:
  Cycles cycles() const { return cycles_; }
  void add_cycles(Cycles n) { cycles_ += n; }
  std::uint32_t hclk_hz() const { return hclk_hz_; }

  Picoseconds now() const { return ps_at(cycles_); }
  Picoseconds ps_at(Cycles c) const {
    const std::uint64_t d = (c - base_cycles_).count();
    // 10^12 / hz reduced to ps_num_ / ps_den_: the same quotient, in 64 bits
    // for the first 1.4 * 10^14 cycles after a clock change (over 20 days at 72 MHz).
    if (d <= kU64Max / ps_num_) return base_ps_ + d * ps_num_ / ps_den_;
    return base_ps_ + static_cast<Picoseconds>(static_cast<Wide>(d) * kPsPerSecond / hclk_hz_);
  }
  // First cycle count at which now() >= t (kNeverCycle for kNever).
  Cycles cycle_at(Picoseconds t) const {
    if (t == kNever) return kNeverCycle;
    if (t <= base_ps_) return base_cycles_;
    const std::uint64_t dt = t - base_ps_;
    if (dt <= (kU64Max - ps_num_) / ps_den_) return base_cycles_ + Cycles{(dt * ps_den_ + ps_num_ - 1) / ps_num_};
    Wide n = (static_cast<Wide>(t - base_ps_) * hclk_hz_ + kPsPerSecond - 1) / kPsPerSecond;
    return n > static_cast<Wide>((kNeverCycle - base_cycles_).count())
               ? kNeverCycle
               : base_cycles_ + Cycles{static_cast<std::uint64_t>(n)};
  }
  // The clock changes from the current cycle on.
  void set_hclk(std::uint32_t hz) {
    if (hz == hclk_hz_ || hz == 0) return;
    base_ps_ = now();
    base_cycles_ = cycles_;
    hclk_hz_ = hz;
    reduce();
  }

 private:
  __extension__ typedef unsigned __int128 Wide;  // cycles x 10^12 overflows 64 bits within seconds
  static constexpr std::uint64_t kU64Max = ~std::uint64_t{0};
  static constexpr std::uint64_t gcd(std::uint64_t a, std::uint64_t b) { return b == 0 ? a : gcd(b, a % b); }
  void reduce() {
    const std::uint64_t g = gcd(kPsPerSecond, hclk_hz_);
    ps_num_ = kPsPerSecond / g;
    ps_den_ = hclk_hz_ / g;
  }
  Cycles cycles_{};
  Cycles base_cycles_{};
  Picoseconds base_ps_ = 0;
  std::uint32_t hclk_hz_ = 8'000'000;  // HSI after reset
  std::uint64_t ps_num_ = 125'000, ps_den_ = 1;
  static_assert(kPsPerSecond / 8'000'000 == 125'000);
};

}  // namespace quillon::sim
