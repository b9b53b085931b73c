// System Control Space at 0xE000E000: NVIC, SCB and SysTick, plus the
// exception bookkeeping (pending, active, priorities) the host core needs.
#pragma once

#include <array>
#include <cstdint>

#include "core/systick.h"

namespace quillon::sim {

enum Exception : int {
  kNmi = 2,
  kHardFault = 3,
  kMemManage = 4,
  kBusFault = 5,
  kUsageFault = 6,
  kSvCall = 11,
  kDebugMon = 12,
  kPendSv = 14,
  kSysTickExc = 15,
  kFirstIrq = 16,
};
inline constexpr int kIrqCount = 43;  // STM32F103xB: WWDG .. USBWakeUp
inline constexpr int kExceptionCount = kFirstIrq + kIrqCount;
inline constexpr int kThreadPriority = 256;  // below every configurable priority

// Fault status bits (CFSR, HFSR).
inline constexpr std::uint32_t kCfsrIbusErr = 1U << 8;
inline constexpr std::uint32_t kCfsrPreciseErr = 1U << 9;
inline constexpr std::uint32_t kCfsrBfarValid = 1U << 15;
inline constexpr std::uint32_t kCfsrUndefInstr = 1U << 16;
inline constexpr std::uint32_t kCfsrInvState = 1U << 17;
inline constexpr std::uint32_t kCfsrInvPc = 1U << 18;
inline constexpr std::uint32_t kHfsrForced = 1U << 30;
inline constexpr std::uint32_t kHfsrDebugEvt = 1U << 31;

struct CoreMasks {
  bool primask = false;
  bool faultmask = false;
  std::uint32_t basepri = 0;
};

class Scs {
 public:
  // Offsets from 0xE000E000; `now` is the core cycle count (for SysTick).
  std::uint32_t read(std::uint32_t offset, unsigned size, Cycles now);
  // The same value, as a debugger reads it: nothing changes.
  std::uint32_t peek(std::uint32_t offset, unsigned size, Cycles now) const;
  void write(std::uint32_t offset, unsigned size, std::uint32_t value, Cycles now);

  SysTick& systick() { return systick_; }
  const SysTick& systick() const { return systick_; }

  void set_pending(int exc) { pending_ |= bit(exc); }
  bool any_pending() const { return (pending_ & enabled_mask()) != 0; }
  // The exception to take now (pending, enabled, pre-empting), or 0.
  int deliverable(const CoreMasks& masks) const;
  int execution_priority(const CoreMasks& masks) const;
  int group_priority(int exc) const;
  // Exception entry and return bookkeeping; `current` is the new IPSR.
  void activate(int exc);
  void deactivate(int exc, int current);
  int current() const { return current_; }
  bool active(int exc) const { return (active_ & bit(exc)) != 0; }

  std::uint32_t vtor() const { return vtor_; }
  bool fault_handler_enabled(int exc) const;
  void record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits, std::uint32_t bfar = 0);
  std::uint32_t cfsr() const { return cfsr_; }
  std::uint32_t hfsr() const { return hfsr_; }
  std::uint32_t prigroup() const { return (aircr_ >> 8) & 7; }
  // AIRCR.SYSRESETREQ or VECTRESET was written with the key.
  bool reset_requested() const { return reset_requested_; }
  // A write with a wrong VECTKEY, kept for the board's problem report.
  bool take_bad_key() {
    bool b = bad_key_;
    bad_key_ = false;
    return b;
  }

 private:
  // 0 for a number outside the part's exceptions, which no mask holds.
  static std::uint64_t bit(int exc) {
    return exc >= 0 && exc < kExceptionCount ? std::uint64_t{1} << exc : std::uint64_t{0};
  }
  std::uint64_t enabled_mask() const;
  std::uint32_t read_word(std::uint32_t offset, Cycles now) const;
  void write_word(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, Cycles now);
  std::uint32_t priority_word(int first_exc) const;
  void set_priority_bytes(int first_exc, std::uint32_t value, std::uint32_t lanes);
  std::uint32_t icsr() const;

  SysTick systick_;
  std::uint64_t pending_ = 0;
  std::uint64_t active_ = 0;
  std::uint64_t irq_enabled_ = 0;                         // by exception number
  std::array<std::uint8_t, kExceptionCount> priority_{};  // configurable ones; upper 4 bits implemented
  int current_ = 0;
  std::uint32_t vtor_ = 0;
  std::uint32_t aircr_ = 0;
  std::uint32_t scr_ = 0;
  std::uint32_t ccr_ = 0x200;  // STKALIGN: 8-byte aligned exception frames
  std::uint32_t shcsr_ = 0;
  std::uint32_t cfsr_ = 0;
  std::uint32_t hfsr_ = 0;
  std::uint32_t mmfar_ = 0;
  std::uint32_t bfar_ = 0;
  bool reset_requested_ = false;
  bool bad_key_ = false;
};

}  // namespace quillon::sim
