#include "core/scs.h"

#include <bit>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

// Register offsets from 0xE000E000.
constexpr std::uint32_t kIctr = 0x004;
constexpr std::uint32_t kSysTickFirst = 0x010, kSysTickEnd = 0x020;
// NVIC word arrays, one bit (IPR: one byte) per interrupt.
constexpr std::uint32_t kIser = 0x100, kIcer = 0x180, kIspr = 0x200, kIcpr = 0x280, kIabr = 0x300, kIabrEnd = 0x380;
constexpr std::uint32_t kIpr = 0x400, kIprEnd = 0x440;
constexpr std::uint32_t kCpuid = 0xD00, kIcsr = 0xD04, kVtor = 0xD08, kAircr = 0xD0C, kScr = 0xD10, kCcr = 0xD14,
                        kShpr1 = 0xD18, kShpr2 = 0xD1C, kShpr3 = 0xD20, kShcsr = 0xD24, kCfsr = 0xD28, kHfsr = 0xD2C,
                        kMmfar = 0xD34, kBfar = 0xD38, kStir = 0xF00;

constexpr std::uint32_t kCpuId = 0x411F'C231;  // Cortex-M3 r1p1
constexpr std::uint32_t kIctrLines = 1;        // INTLINESNUM: up to 64 interrupts
// ICSR
constexpr std::uint32_t kIcsrVectActive = 0x1FF, kIcsrRetToBase = 1U << 11, kIcsrIsrPending = 1U << 22,
                        kIcsrPendStClr = 1U << 25, kIcsrPendStSet = 1U << 26, kIcsrPendSvClr = 1U << 27,
                        kIcsrPendSvSet = 1U << 28, kIcsrNmiPendSet = 1U << 31;
constexpr unsigned kIcsrVectPendingShift = 12;
// VTOR
constexpr std::uint32_t kVtorTblOff = 0x3FFF'FF80;
// AIRCR: writes need VECTKEY in the upper half; reads show VECTKEYSTAT.
constexpr std::uint32_t kVectKey = 0x05FA, kVectKeyStat = 0xFA05;
constexpr unsigned kAircrKeyShift = 16;
constexpr std::uint32_t kAircrVectReset = 1U << 0, kAircrSysResetReq = 1U << 2, kAircrPriGroup = 0x700;
// SCR: SLEEPONEXIT, SLEEPDEEP, SEVONPEND
constexpr std::uint32_t kScrWritable = (1U << 1) | (1U << 2) | (1U << 4);
// CCR: NONBASETHRDENA, USERSETMPEND, UNALIGN_TRP, DIV_0_TRP, BFHFNMIGN, STKALIGN
constexpr std::uint32_t kCcrWritable = (1U << 0) | (1U << 1) | (1U << 3) | (1U << 4) | (1U << 8) | (1U << 9);
// SHCSR
constexpr std::uint32_t kShcsrMemFaultAct = 1U << 0, kShcsrBusFaultAct = 1U << 1, kShcsrUsgFaultAct = 1U << 3,
                        kShcsrSvCallAct = 1U << 7, kShcsrMonitorAct = 1U << 8, kShcsrPendSvAct = 1U << 10,
                        kShcsrSysTickAct = 1U << 11, kShcsrMemFaultEna = 1U << 16, kShcsrBusFaultEna = 1U << 17,
                        kShcsrUsgFaultEna = 1U << 18;
constexpr std::uint32_t kShcsrEnables = kShcsrMemFaultEna | kShcsrBusFaultEna | kShcsrUsgFaultEna;
// STIR
constexpr std::uint32_t kStirIntId = 0x1FF;
// Priority bytes: the upper four bits are implemented.
constexpr std::uint32_t kPriorityBits = 0xF0;

bool configurable(int exc) {
  return exc == kMemManage || exc == kBusFault || exc == kUsageFault || exc == kSvCall || exc == kDebugMon ||
         exc == kPendSv || exc == kSysTickExc || (exc >= kFirstIrq && exc < kExceptionCount);
}

}  // namespace

std::uint64_t Scs::enabled_mask() const { return 0xFFFFU | irq_enabled_; }

int Scs::group_priority(int exc) const {
  if (exc == kNmi) return -2;
  if (exc == kHardFault) return -1;
  std::uint32_t mask = (0xFFU << (prigroup() + 1)) & 0xFFU;
  return static_cast<int>(priority_[static_cast<unsigned>(exc)] & mask);
}

int Scs::execution_priority(const CoreMasks& masks) const {
  int prio = kThreadPriority;
  // Only the active ones, lowest number first (run at every block: no scan of all 60).
  for (std::uint64_t left = active_ & ~std::uint64_t{3}; left != 0; left &= left - 1) {
    const int e = std::countr_zero(left);
    if (group_priority(e) < prio) prio = group_priority(e);
  }
  if (masks.basepri != 0) {
    std::uint32_t mask = (0xFFU << (prigroup() + 1)) & 0xFFU;
    int b = static_cast<int>(masks.basepri & kPriorityBits & mask);
    if (b < prio) prio = b;
  }
  if (masks.primask && prio > 0) prio = 0;
  if (masks.faultmask) prio = -1;
  return prio;
}

int Scs::deliverable(const CoreMasks& masks) const {
  std::uint64_t candidates = pending_ & enabled_mask();
  if (candidates == 0) return 0;
  int best = 0;
  for (std::uint64_t left = candidates & ~std::uint64_t{3}; left != 0; left &= left - 1) {
    const int e = std::countr_zero(left);
    // Lowest group priority wins, then the full priority (sub-priority), then the lower number.
    auto full = [&](int x) { return x <= kHardFault ? group_priority(x) : int{priority_[static_cast<unsigned>(x)]}; };
    if (best == 0 || group_priority(e) < group_priority(best) ||
        (group_priority(e) == group_priority(best) && full(e) < full(best))) {
      best = e;
    }
  }
  return group_priority(best) < execution_priority(masks) ? best : 0;
}

void Scs::activate(int exc) {
  pending_ &= ~bit(exc);
  active_ |= bit(exc);
  current_ = exc;
}

void Scs::deactivate(int exc, int current) {
  active_ &= ~bit(exc);
  current_ = current;
}

bool Scs::fault_handler_enabled(int exc) const {
  switch (exc) {
    case kMemManage: return (shcsr_ & kShcsrMemFaultEna) != 0;
    case kBusFault: return (shcsr_ & kShcsrBusFaultEna) != 0;
    case kUsageFault: return (shcsr_ & kShcsrUsgFaultEna) != 0;
    default: return false;
  }
}

void Scs::record_fault(std::uint32_t cfsr_bits, std::uint32_t hfsr_bits, std::uint32_t bfar) {
  cfsr_ |= cfsr_bits;
  hfsr_ |= hfsr_bits;
  if (cfsr_bits & kCfsrBfarValid) bfar_ = bfar;
}

std::uint32_t Scs::priority_word(int first_exc) const {
  std::uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    int e = first_exc + i;
    if (configurable(e)) w |= std::uint32_t{priority_[static_cast<unsigned>(e)]} << (8 * i);
  }
  return w;
}

void Scs::set_priority_bytes(int first_exc, std::uint32_t value, std::uint32_t lanes) {
  for (int i = 0; i < 4; ++i) {
    int e = first_exc + i;
    if (configurable(e) && ((lanes >> (8 * i)) & 0xFF)) {
      priority_[static_cast<unsigned>(e)] = static_cast<std::uint8_t>((value >> (8 * i)) & kPriorityBits);
    }
  }
}

std::uint32_t Scs::icsr() const {
  std::uint32_t v = static_cast<std::uint32_t>(current_) & kIcsrVectActive;
  std::uint64_t others = active_ & ~bit(current_);
  if (others == 0) v |= kIcsrRetToBase;
  std::uint64_t p = pending_ & enabled_mask();
  for (int e = 2; e < kExceptionCount; ++e) {
    if (p & bit(e)) {
      v |= static_cast<std::uint32_t>(e) << kIcsrVectPendingShift;  // VECTPENDING: the lowest number pending
      break;
    }
  }
  if (p >> kFirstIrq) v |= kIcsrIsrPending;
  if (pending_ & bit(kSysTickExc)) v |= kIcsrPendStSet;
  if (pending_ & bit(kPendSv)) v |= kIcsrPendSvSet;
  if (pending_ & bit(kNmi)) v |= kIcsrNmiPendSet;
  return v;
}

std::uint32_t Scs::read_word(std::uint32_t offset, Cycles now) const {
  if (offset >= kSysTickFirst && offset < kSysTickEnd) return systick_.peek(offset - kSysTickFirst, now);
  auto irq_word = [&](std::uint64_t bits, std::uint32_t base) {
    unsigned w = (offset - base) / 4;
    return w < 2 ? static_cast<std::uint32_t>(bits >> (kFirstIrq + 32 * w)) : 0U;
  };
  if (offset >= kIser && offset < kIcer) return irq_word(irq_enabled_, kIser);
  if (offset >= kIcer && offset < kIspr) return irq_word(irq_enabled_, kIcer);
  if (offset >= kIspr && offset < kIcpr) return irq_word(pending_, kIspr);
  if (offset >= kIcpr && offset < kIabr) return irq_word(pending_, kIcpr);
  if (offset >= kIabr && offset < kIabrEnd) return irq_word(active_, kIabr);
  if (offset >= kIpr && offset < kIprEnd) return priority_word(kFirstIrq + static_cast<int>(offset - kIpr));
  switch (offset) {
    case kIctr: return kIctrLines;
    case kCpuid: return kCpuId;
    case kIcsr: return icsr();
    case kVtor: return vtor_;
    case kAircr: return (kVectKeyStat << kAircrKeyShift) | (aircr_ & kAircrPriGroup);
    case kScr: return scr_;
    case kCcr: return ccr_;
    case kShpr1: return priority_word(4);
    case kShpr2: return priority_word(8);
    case kShpr3: return priority_word(12);
    case kShcsr: {
      std::uint32_t v = shcsr_ & kShcsrEnables;
      if (active(kMemManage)) v |= kShcsrMemFaultAct;
      if (active(kBusFault)) v |= kShcsrBusFaultAct;
      if (active(kUsageFault)) v |= kShcsrUsgFaultAct;
      if (active(kSvCall)) v |= kShcsrSvCallAct;
      if (active(kDebugMon)) v |= kShcsrMonitorAct;
      if (active(kPendSv)) v |= kShcsrPendSvAct;
      if (active(kSysTickExc)) v |= kShcsrSysTickAct;
      return v;
    }
    case kCfsr: return cfsr_;
    case kHfsr: return hfsr_;
    case kMmfar: return mmfar_;
    case kBfar: return bfar_;
    default: return 0;
  }
}

void Scs::write_word(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, Cycles now) {
  std::uint32_t v = value & lanes;
  if (offset >= kSysTickFirst && offset < kSysTickEnd) {
    std::uint32_t old = 0;
    if (lanes != 0xFFFF'FFFF) old = systick_.read(offset - kSysTickFirst, now) & ~SysTick::kCsrCountFlag;
    systick_.write(offset - kSysTickFirst, (old & ~lanes) | v, now);
    return;
  }
  auto irq_bits = [&](std::uint32_t base) {
    unsigned w = (offset - base) / 4;
    std::uint64_t b = w < 2 ? (std::uint64_t{v} << (kFirstIrq + 32 * w)) : 0;
    return b & ((bit(kExceptionCount) - 1) & ~std::uint64_t{0xFFFF});
  };
  if (offset >= kIser && offset < kIcer) {
    irq_enabled_ |= irq_bits(kIser);
    return;
  }
  if (offset >= kIcer && offset < kIspr) {
    irq_enabled_ &= ~irq_bits(kIcer);
    return;
  }
  if (offset >= kIspr && offset < kIcpr) {
    pending_ |= irq_bits(kIspr);
    return;
  }
  if (offset >= kIcpr && offset < kIabr) {
    pending_ &= ~irq_bits(kIcpr);
    return;
  }
  if (offset >= kIpr && offset < kIprEnd) {
    set_priority_bytes(kFirstIrq + static_cast<int>(offset - kIpr), value, lanes);
    return;
  }
  switch (offset) {
    case kIcsr:
      if (v & kIcsrNmiPendSet) pending_ |= bit(kNmi);
      if (v & kIcsrPendSvSet) pending_ |= bit(kPendSv);
      if (v & kIcsrPendSvClr) pending_ &= ~bit(kPendSv);
      if (v & kIcsrPendStSet) pending_ |= bit(kSysTickExc);
      if (v & kIcsrPendStClr) pending_ &= ~bit(kSysTickExc);
      break;
    case kVtor: vtor_ = v & kVtorTblOff; break;
    case kAircr:
      if (lanes != 0xFFFF'FFFF || (value >> kAircrKeyShift) != kVectKey) {
        bad_key_ = true;
        break;
      }
      aircr_ = value & kAircrPriGroup;
      if (value & (kAircrSysResetReq | kAircrVectReset)) reset_requested_ = true;
      break;
    case kScr: scr_ = (scr_ & ~lanes) | (v & kScrWritable); break;
    case kCcr: ccr_ = (ccr_ & ~lanes) | (v & kCcrWritable); break;
    case kShpr1: set_priority_bytes(4, value, lanes); break;
    case kShpr2: set_priority_bytes(8, value, lanes); break;
    case kShpr3: set_priority_bytes(12, value, lanes); break;
    case kShcsr: shcsr_ = (shcsr_ & ~(lanes & kShcsrEnables)) | (v & kShcsrEnables); break;
    case kCfsr: cfsr_ &= ~v; break;  // write one to clear
    case kHfsr: hfsr_ &= ~v; break;
    case kMmfar: mmfar_ = (mmfar_ & ~lanes) | v; break;
    case kBfar: bfar_ = (bfar_ & ~lanes) | v; break;
    case kStir: {
      int e = kFirstIrq + static_cast<int>(value & kStirIntId);
      if (e < kExceptionCount) pending_ |= bit(e);
      break;
    }
    default: break;
  }
}

std::uint32_t Scs::read(std::uint32_t offset, unsigned size, Cycles now) {
  const std::uint32_t word = offset & ~3U;
  // Only SysTick's registers change when read (COUNTFLAG).
  if (word >= kSysTickFirst && word < kSysTickEnd)
    return extract(systick_.read(word - kSysTickFirst, now), offset, size);
  return peek(offset, size, now);
}

std::uint32_t Scs::peek(std::uint32_t offset, unsigned size, Cycles now) const {
  return extract(read_word(offset & ~3U, now), offset, size);
}

void Scs::write(std::uint32_t offset, unsigned size, std::uint32_t value, Cycles now) {
  std::uint32_t shift = 8 * (offset & 3);
  write_word(offset & ~3U, value << shift, lane_bits(offset, size), now);
}

}  // namespace quillon::sim
