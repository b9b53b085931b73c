#include "core/scs.h"

#include <bit>

#include "core/register_access.h"

namespace quillon::sim {
namespace {

constexpr std::uint32_t kCpuId = 0x411F'C231;  // Cortex-M3 r1p1
constexpr std::uint32_t kVectKey = 0x05FA;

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
    int b = static_cast<int>(masks.basepri & 0xF0 & mask);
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
    case kMemManage: return (shcsr_ & (1U << 16)) != 0;
    case kBusFault: return (shcsr_ & (1U << 17)) != 0;
    case kUsageFault: return (shcsr_ & (1U << 18)) != 0;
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
      priority_[static_cast<unsigned>(e)] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xF0);
    }
  }
}

std::uint32_t Scs::icsr() const {
  std::uint32_t v = static_cast<std::uint32_t>(current_) & 0x1FF;
  std::uint64_t others = active_ & ~bit(current_);
  if (others == 0) v |= 1U << 11;  // RETTOBASE
  std::uint64_t p = pending_ & enabled_mask();
  for (int e = 2; e < kExceptionCount; ++e) {
    if (p & bit(e)) {
      v |= static_cast<std::uint32_t>(e) << 12;  // VECTPENDING: the lowest number pending
      break;
    }
  }
  if (p >> kFirstIrq) v |= 1U << 22;
  if (pending_ & bit(kSysTickExc)) v |= 1U << 26;
  if (pending_ & bit(kPendSv)) v |= 1U << 28;
  if (pending_ & bit(kNmi)) v |= 1U << 31;
  return v;
}

std::uint32_t Scs::read_word(std::uint32_t offset, Cycles now) {
  if (offset >= 0x010 && offset < 0x020) return systick_.read(offset - 0x010, now);
  auto irq_word = [&](std::uint64_t bits, std::uint32_t base) {
    unsigned w = (offset - base) / 4;
    return w < 2 ? static_cast<std::uint32_t>(bits >> (kFirstIrq + 32 * w)) : 0U;
  };
  if (offset >= 0x100 && offset < 0x180) return irq_word(irq_enabled_, 0x100);
  if (offset >= 0x180 && offset < 0x200) return irq_word(irq_enabled_, 0x180);
  if (offset >= 0x200 && offset < 0x280) return irq_word(pending_, 0x200);
  if (offset >= 0x280 && offset < 0x300) return irq_word(pending_, 0x280);
  if (offset >= 0x300 && offset < 0x380) return irq_word(active_, 0x300);
  if (offset >= 0x400 && offset < 0x440) return priority_word(kFirstIrq + static_cast<int>(offset - 0x400));
  switch (offset) {
    case 0x004: return 1;  // ICTR: up to 64 interrupts
    case 0xD00: return kCpuId;
    case 0xD04: return icsr();
    case 0xD08: return vtor_;
    case 0xD0C: return (0xFA05U << 16) | (aircr_ & 0x700);
    case 0xD10: return scr_;
    case 0xD14: return ccr_;
    case 0xD18: return priority_word(4);
    case 0xD1C: return priority_word(8);
    case 0xD20: return priority_word(12);
    case 0xD24: {
      std::uint32_t v = shcsr_ & 0x7'0000;
      if (active(kMemManage)) v |= 1U << 0;
      if (active(kBusFault)) v |= 1U << 1;
      if (active(kUsageFault)) v |= 1U << 3;
      if (active(kSvCall)) v |= 1U << 7;
      if (active(kDebugMon)) v |= 1U << 8;
      if (active(kPendSv)) v |= 1U << 10;
      if (active(kSysTickExc)) v |= 1U << 11;
      return v;
    }
    case 0xD28: return cfsr_;
    case 0xD2C: return hfsr_;
    case 0xD34: return mmfar_;
    case 0xD38: return bfar_;
    default: return 0;
  }
}

void Scs::write_word(std::uint32_t offset, std::uint32_t value, std::uint32_t lanes, Cycles now) {
  std::uint32_t v = value & lanes;
  if (offset >= 0x010 && offset < 0x020) {
    std::uint32_t old = 0;
    if (lanes != 0xFFFF'FFFF) old = systick_.read(offset - 0x010, now) & ~SysTick::kCsrCountFlag;
    systick_.write(offset - 0x010, (old & ~lanes) | v, now);
    return;
  }
  auto irq_bits = [&](std::uint32_t base) {
    unsigned w = (offset - base) / 4;
    std::uint64_t b = w < 2 ? (std::uint64_t{v} << (kFirstIrq + 32 * w)) : 0;
    return b & ((bit(kExceptionCount) - 1) & ~std::uint64_t{0xFFFF});
  };
  if (offset >= 0x100 && offset < 0x180) {
    irq_enabled_ |= irq_bits(0x100);
    return;
  }
  if (offset >= 0x180 && offset < 0x200) {
    irq_enabled_ &= ~irq_bits(0x180);
    return;
  }
  if (offset >= 0x200 && offset < 0x280) {
    pending_ |= irq_bits(0x200);
    return;
  }
  if (offset >= 0x280 && offset < 0x300) {
    pending_ &= ~irq_bits(0x280);
    return;
  }
  if (offset >= 0x400 && offset < 0x440) {
    set_priority_bytes(kFirstIrq + static_cast<int>(offset - 0x400), value, lanes);
    return;
  }
  switch (offset) {
    case 0xD04:
      if (v & (1U << 31)) pending_ |= bit(kNmi);
      if (v & (1U << 28)) pending_ |= bit(kPendSv);
      if (v & (1U << 27)) pending_ &= ~bit(kPendSv);
      if (v & (1U << 26)) pending_ |= bit(kSysTickExc);
      if (v & (1U << 25)) pending_ &= ~bit(kSysTickExc);
      break;
    case 0xD08: vtor_ = v & 0x3FFF'FF80; break;
    case 0xD0C:
      if (lanes != 0xFFFF'FFFF || (value >> 16) != kVectKey) {
        bad_key_ = true;
        break;
      }
      aircr_ = value & 0x700;
      if (value & 0x5) reset_requested_ = true;  // SYSRESETREQ or VECTRESET
      break;
    case 0xD10: scr_ = (scr_ & ~lanes) | (v & 0x16); break;
    case 0xD14: ccr_ = (ccr_ & ~lanes) | (v & 0x31B); break;
    case 0xD18: set_priority_bytes(4, value, lanes); break;
    case 0xD1C: set_priority_bytes(8, value, lanes); break;
    case 0xD20: set_priority_bytes(12, value, lanes); break;
    case 0xD24: shcsr_ = (shcsr_ & ~(lanes & 0x7'0000)) | (v & 0x7'0000); break;
    case 0xD28: cfsr_ &= ~v; break;  // write one to clear
    case 0xD2C: hfsr_ &= ~v; break;
    case 0xD34: mmfar_ = (mmfar_ & ~lanes) | v; break;
    case 0xD38: bfar_ = (bfar_ & ~lanes) | v; break;
    case 0xF00: {
      int e = kFirstIrq + static_cast<int>(value & 0x1FF);
      if (e < kExceptionCount) pending_ |= bit(e);
      break;
    }
    default: break;
  }
}

std::uint32_t Scs::read(std::uint32_t offset, unsigned size, Cycles now) {
  return extract(read_word(offset & ~3U, now), offset, size);
}

void Scs::write(std::uint32_t offset, unsigned size, std::uint32_t value, Cycles now) {
  std::uint32_t shift = 8 * (offset & 3);
  write_word(offset & ~3U, value << shift, lane_bits(offset, size), now);
}

}  // namespace quillon::sim
