// SysTick timer of the Cortex-M3 (SYST_CSR/RVR/CVR/CALIB). It counts core cycles
// (CLKSOURCE=1) or core cycles / 8 (CLKSOURCE=0), so it is kept in cycles.
#pragma once

#include <cstdint>

#include "core/sim_time.h"

namespace quillon::sim {

class SysTick {
 public:
  static constexpr std::uint32_t kCsrEnable = 1U << 0;
  static constexpr std::uint32_t kCsrTickInt = 1U << 1;
  static constexpr std::uint32_t kCsrClkSource = 1U << 2;
  static constexpr std::uint32_t kCsrCountFlag = 1U << 16;
  static constexpr std::uint32_t kCalib = 9000;  // TENMS at 9 MHz (HCLK/8 of a 72 MHz part)

  // Register offsets from 0xE000E010.
  std::uint32_t read(std::uint32_t offset, Cycles now);
  // The same value, as a debugger reads it: COUNTFLAG stays as it is.
  std::uint32_t peek(std::uint32_t offset, Cycles now) const;
  void write(std::uint32_t offset, std::uint32_t value, Cycles now);

  // Processes every count to zero up to `now`; returns true if the exception
  // request went up (TICKINT set) at least once.
  bool catch_up(Cycles now);
  // Cycle at which the counter next reaches zero, or kNeverCycle.
  Cycles next_wrap() const { return next_wrap_; }

  // Cycles between the last two counts to zero, 0 until two happened.
  Cycles measured_period() const { return measured_period_; }
  std::uint64_t wraps() const { return wraps_; }
  std::uint32_t csr() const { return csr_; }
  std::uint32_t reload() const { return reload_; }

 private:
  std::uint32_t divider() const { return (csr_ & kCsrClkSource) ? 1 : 8; }
  bool enabled() const { return (csr_ & kCsrEnable) != 0; }
  std::uint32_t value_at(Cycles now) const;
  void anchor(Cycles now, std::uint32_t value);

  std::uint32_t csr_ = 0;
  std::uint32_t reload_ = 0;
  std::uint32_t frozen_value_ = 0;  // while disabled
  Cycles anchor_cycle_{};           // the counter held anchor_value_ here
  std::uint32_t anchor_value_ = 0;
  bool count_flag_ = false;
  Cycles next_wrap_ = kNeverCycle;
  Cycles last_wrap_ = kNeverCycle;
  Cycles measured_period_{};
  std::uint64_t wraps_ = 0;
};

}  // namespace quillon::sim
