/*
 * Models the clock tree as register words plus the times at which the oscillators and the PLL
 * become ready. A write stores its register, then settle() turns times that have come into ready
 * flags and completes a waiting SYSCLK switch, check_limits() traces and checks the frequencies,
 * and the callback announces the result. The same settling runs from advance_to(), whose time
 * write() uses to stamp oscillator starts. Frequencies are worked out from CFGR at each call, so
 * there is no stored rate to keep in step.
 */
#include "peripherals/rcc.h"

#include "core/register_access.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace quillon::sim {
namespace {

// Register offsets from the block's base.
constexpr std::uint32_t kCr = 0x00, kCfgr = 0x04, kCir = 0x08, kApb2rstr = 0x0C, kApb1rstr = 0x10, kAhbenr = 0x14,
                        kApb2enr = 0x18, kApb1enr = 0x1C, kBdcr = 0x20, kCsr = 0x24;

// CR: HSITRIM is writable, HSICAL is not.
constexpr std::uint32_t kCrHsiTrim = 0xF8, kCrHsiCal = 0xFF00;
// CFGR fields: SW, SWS, HPRE, PPRE1, PPRE2, PLLSRC, PLLXTPRE, PLLMUL, MCO
constexpr std::uint32_t kCfgrSw = 0x3, kCfgrSws = 0xC, kCfgrPllSrc = 1U << 16, kCfgrPllXtpre = 1U << 17;
constexpr unsigned kCfgrSwsShift = 2, kCfgrHpreShift = 4, kCfgrPpre1Shift = 8, kCfgrPpre2Shift = 11,
                   kCfgrPllMulShift = 18, kCfgrMcoShift = 24;
constexpr std::uint32_t kCfgrHpre = 0xF, kCfgrPpre = 0x7, kCfgrPllMul = 0xF, kCfgrMco = 0x7;
constexpr std::uint32_t kCfgrSwNotAllowed = 3;  // SW = 11
constexpr std::uint32_t kCfgrPrescalers =
    (kCfgrHpre << kCfgrHpreShift) | (kCfgrPpre << kCfgrPpre1Shift) | (kCfgrPpre << kCfgrPpre2Shift);
constexpr std::uint32_t kCfgrPllBits = kCfgrPllSrc | kCfgrPllXtpre | (kCfgrPllMul << kCfgrPllMulShift);
constexpr std::uint32_t kCfgrWritable = 0x077F'FFF3;  // all but SWS and reserved bits
// CIR: ready flags (LSI, LSE, HSI, HSE, PLL) and CSSF; their enables; their clear bits.
constexpr unsigned kCirHsiRdyF = 2, kCirHseRdyF = 3, kCirPllRdyF = 4;
constexpr std::uint32_t kCirFlags = 0x9F, kCirEnables = 0x1F00;
constexpr unsigned kCirClearShift = 16;
// Writable bits of the reset and enable registers (the STM32F103xB's peripherals).
constexpr std::uint32_t kApb2Bits = 0x0038'FFFD, kApb1Bits = 0x3AFE'C9FF, kAhbenrBits = 0x0557, kBdcrBits = 0x0001'8305;
// CSR: LSION; RMVF clears the reset flags in the top byte.
constexpr std::uint32_t kCsrLsiOn = 1U << 0, kCsrRmvf = 1U << 24, kCsrResetFlags = 0xFF00'0000;

// Datasheet limits.
constexpr std::uint32_t kPllMaxHz = 72'000'000, kPclk1MaxHz = 36'000'000;

std::uint32_t ahb_divider(std::uint32_t hpre) {
  // The steps double except that 32 is missing: 1011 divides by 16 and 1100 by 64. Codes with the
  // top bit clear leave the clock undivided.
  static constexpr std::uint32_t kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return (hpre & 8) ? kDiv[hpre & 7] : 1;
}
// 100 gives 2, 101 gives 2 << 1 = 4 and 111 gives 16; codes below 100 do not divide.
std::uint32_t apb_divider(std::uint32_t ppre) { return (ppre & 4) ? 2U << (ppre & 3) : 1; }

std::string mhz(std::uint32_t hz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g MHz", hz / 1e6);
  return buf;
}

}  // namespace

Rcc::Rcc(BoardPort& board, HseSource hse, std::function<void()> clocks_changed)
    : board_(board), hse_(hse), clocks_changed_(std::move(clocks_changed)) {}

Picoseconds Rcc::hse_ready_time(Picoseconds now, bool bypass) const {
  // A mode that does not fit the board's clock source yields kNever: HSEON can be set, but HSERDY
  // stays 0 and next_event() has no time to offer for it.
  switch (hse_) {
    case HseSource::kCrystal: return bypass ? kNever : now + kHseStartup;  // no drive: no oscillation
    case HseSource::kExternal: return bypass ? now + kHseBypassReady : kNever;
    default: return kNever;
  }
}

std::uint32_t Rcc::pll_input_hz() const {
  if (!(cfgr_ & kCfgrPllSrc)) return kHsiHz / 2;
  return (cfgr_ & kCfgrPllXtpre) ? kHseHz / 2 : kHseHz;
}

std::uint32_t Rcc::pll_hz() const {
  std::uint32_t mul = ((cfgr_ >> kCfgrPllMulShift) & kCfgrPllMul) + 2;
  // The field holds the factor minus 2, so 7 means times 9, and an 8 MHz input gives 72 MHz. Code
  // 1111 would be 17 and is held at 16, the same as 1110.
  if (mul > 16) mul = 16;
  return pll_input_hz() * mul;
}

std::uint32_t Rcc::sysclk_hz() const {
  // Goes by SWS, the source in use, not by SW, the one requested: the old frequency stays valid
  // until settle() completes the switch.
  switch (sws()) {
    case kHse: return kHseHz;
    case kPll: return pll_hz();
    default: return kHsiHz;
  }
}
std::uint32_t Rcc::sws() const { return (cfgr_ & kCfgrSws) >> kCfgrSwsShift; }
std::uint32_t Rcc::hclk_hz() const { return sysclk_hz() / ahb_divider((cfgr_ >> kCfgrHpreShift) & kCfgrHpre); }
std::uint32_t Rcc::pclk1_hz() const { return hclk_hz() / apb_divider((cfgr_ >> kCfgrPpre1Shift) & kCfgrPpre); }
std::uint32_t Rcc::pclk2_hz() const { return hclk_hz() / apb_divider((cfgr_ >> kCfgrPpre2Shift) & kCfgrPpre); }

bool Rcc::source_ready(std::uint32_t source) const {
  switch (source) {
    case kHsi: return (cr_ & kHsiRdy) != 0;
    case kHse: return (cr_ & kHseRdy) != 0;
    case kPll: return (cr_ & kPllRdy) != 0;
    default: return false;
  }
}
bool Rcc::pll_in_use() const { return sws() == kPll; }
// When SYSCLK comes from the PLL, the oscillator feeding the PLL counts as in use too, so
// write_cr() keeps both running.
bool Rcc::hse_in_use() const { return sws() == kHse || (pll_in_use() && (cfgr_ & kCfgrPllSrc)); }
bool Rcc::hsi_in_use() const { return sws() == kHsi || (pll_in_use() && !(cfgr_ & kCfgrPllSrc)); }

void Rcc::advance_to(Picoseconds now) {
  // An earlier time does not move the clock back, but settling still runs.
  if (now > now_) now_ = now;
  settle();
}

Picoseconds Rcc::next_event() const {
  Picoseconds t = kNever;
  if ((cr_ & kHsiOn) && !(cr_ & kHsiRdy)) t = std::min(t, hsi_ready_at_);
  if ((cr_ & kHseOn) && !(cr_ & kHseRdy)) t = std::min(t, hse_ready_at_);
  if ((cr_ & kPllOn) && !(cr_ & kPllRdy)) t = std::min(t, pll_lock_time());
  return t;
}

Picoseconds Rcc::pll_lock_time() const {
  // The PLL locks a fixed time after it is on and its input runs, however late
  // anyone looks.
  Picoseconds input =
      (cfgr_ & kCfgrPllSrc) ? ((cr_ & kHseOn) ? hse_ready_at_ : kNever) : ((cr_ & kHsiOn) ? hsi_ready_at_ : kNever);
  // Checked before the sum, because kNever plus the lock time would no longer be kNever.
  if (input == kNever || pll_on_at_ == kNever) return kNever;
  // The later of the two starts the wait: input ready at 500 and PLL on at 200 give 500 +
  // kPllLock.
  return std::max(input, pll_on_at_) + kPllLock;
}

void Rcc::settle() {
  // Asked at every register access: usually every clock is ready and in use.
  const std::uint32_t wanted = cfgr_ & kCfgrSw;
  const bool starting = ((cr_ & kHsiOn) && !(cr_ & kHsiRdy)) || ((cr_ & kHseOn) && !(cr_ & kHseRdy)) ||
                        ((cr_ & kPllOn) && !(cr_ & kPllRdy));
  // With nothing starting and SYSCLK already on the requested source, no flag or switch can
  // change. SW = 11 counts as no request, so SYSCLK keeps its source.
  if (!starting && (wanted == kCfgrSwNotAllowed || wanted == sws())) return;
  bool changed = false;
  auto become_ready = [&](std::uint32_t on, std::uint32_t rdy, Picoseconds at, unsigned flag, const char* what) {
    // The test for a flag still clear makes each start set its CIR flag and trace once. `at` may
    // lie well before now_ when time advanced in a large step.
    if ((cr_ & on) && !(cr_ & rdy) && at <= now_) {
      cr_ |= rdy;
      cir_ |= 1U << flag;
      board_.trace(std::string("rcc: ") + what + " ready");
      changed = true;
    }
  };
  become_ready(kHsiOn, kHsiRdy, hsi_ready_at_, kCirHsiRdyF, "HSI");
  become_ready(kHseOn, kHseRdy, hse_ready_at_, kCirHseRdyF, "HSE");
  become_ready(kPllOn, kPllRdy, pll_lock_time(), kCirPllRdyF, "PLL");
  // A switch to a source that was not ready completes once it is.
  std::uint32_t sw = cfgr_ & kCfgrSw;
  // Runs after the ready flags are set, so a switch waiting for the PLL completes in the same call
  // that sees the lock.
  if (sw != kCfgrSwNotAllowed && sw != sws() && source_ready(sw)) {
    cfgr_ = (cfgr_ & ~kCfgrSws) | (sw << kCfgrSwsShift);
    changed = true;
  }
  if (changed) {
    check_limits();
    clocks_changed_();
  }
}

void Rcc::check_limits() {
  // Trace every new clock tree, including the transient prescalers of a switch.
  std::uint32_t tree = (cfgr_ & kCfgrPrescalers) | sws();
  // The PLL factor can be left out of the comparison: write_cfgr() refuses to change it while the
  // PLL is on, and a PLL in use cannot be turned off. A new factor therefore requires passing
  // through another source, which changes the tree.
  if (tree != reported_tree_) {
    reported_tree_ = tree;
    std::uint32_t hclk = hclk_hz();
    static const char* const kNames[] = {"HSI", "HSE", "PLL", "?"};
    board_.trace("rcc: SYSCLK " + std::string(kNames[sws()]) + " " + mhz(sysclk_hz()) + ", HCLK " + mhz(hclk) +
                 ", PCLK1 " + mhz(pclk1_hz()) + ", PCLK2 " + mhz(pclk2_hz()));
  }
  if (sws() == kPll && pll_hz() > kPllMaxHz) board_.problem("PLL output " + mhz(pll_hz()) + " above 72 MHz");
  if (pclk1_hz() > kPclk1MaxHz) board_.problem("PCLK1 " + mhz(pclk1_hz()) + " above 36 MHz");
}

void Rcc::write_cr(std::uint32_t value, Picoseconds now) {
  std::uint32_t old = cr_;
  std::uint32_t next =
      (old & (kHsiRdy | kHseRdy | kPllRdy | kCrHsiCal)) | (value & (kHsiOn | kCrHsiTrim | kHseOn | kCssOn | kPllOn));
  // A clock in use cannot be stopped.
  if (hsi_in_use()) next |= kHsiOn;
  // The in-use tests read SWS, so writing 0 to CR while running from an HSE-fed PLL leaves both
  // HSEON and PLLON set.
  if (hse_in_use()) next |= kHseOn;
  if (pll_in_use()) next |= kPllOn;
  // HSEBYP is writable only while the HSE oscillator is off.
  if (!(old & kHseOn)) {
    // Tests the old HSEON, so one write may set HSEBYP and HSEON together, and the startup time
    // below then follows the new bypass setting.
    next = (next & ~kHseByp) | (value & kHseByp);
  } else {
    next |= old & kHseByp;
    if ((value ^ old) & kHseByp) board_.problem("RCC_CR.HSEBYP written while HSE is on");
  }
  // A stopped clock loses its ready flag, so the next start has to wait out its startup time
  // again.
  if (!(next & kHsiOn)) next &= ~kHsiRdy;
  if (!(next & kHseOn)) next &= ~kHseRdy;
  if (!(next & kPllOn)) next &= ~kPllRdy;
  // Only a change from off to on sets the time; writing CR again with HSION still set does not
  // restart the wait.
  if ((next & kHsiOn) && !(old & kHsiOn)) hsi_ready_at_ = now + kHsiStartup;
  if ((next & kHseOn) && !(old & kHseOn)) {
    hse_ready_at_ = hse_ready_time(now, (next & kHseByp) != 0);
    board_.trace(std::string("rcc: HSE on, ") + ((next & kHseByp) ? "bypassed (external clock)" : "crystal"));
  }
  if (!(next & kHseOn)) hse_ready_at_ = kNever;
  if (!(next & kPllOn)) pll_on_at_ = kNever;
  // Only the switch-on time is kept here, because the lock also depends on when the input becomes
  // ready; pll_lock_time() combines the two.
  if ((next & kPllOn) && !(old & kPllOn)) pll_on_at_ = now;
  cr_ = next;
}

void Rcc::write_cfgr(std::uint32_t value) {
  // SWS lies outside the writable mask, so firmware cannot change it; settle() moves it once the
  // source is ready.
  std::uint32_t next = (cfgr_ & ~kCfgrWritable) | (value & kCfgrWritable);
  if ((cr_ & kPllOn) && ((next ^ cfgr_) & kCfgrPllBits)) {
    board_.problem("RCC_CFGR PLL configuration written while the PLL is on");
    // Only the PLL fields go back to their old values; SW and the prescalers from the same write
    // still apply.
    next = (next & ~kCfgrPllBits) | (cfgr_ & kCfgrPllBits);
  }
  if (((next >> kCfgrMcoShift) & kCfgrMco) != ((cfgr_ >> kCfgrMcoShift) & kCfgrMco)) {
    static const char* const kMco[] = {"off", "off", "off", "off", "SYSCLK", "HSI", "HSE", "PLL/2"};
    board_.trace(std::string("rcc: MCO ") + kMco[(next >> kCfgrMcoShift) & kCfgrMco]);
  }
  cfgr_ = next;
}

std::uint32_t Rcc::read(std::uint32_t offset, unsigned size) { return extract(read_word(offset & ~3U), offset, size); }

std::uint32_t Rcc::peek(std::uint32_t offset, unsigned size) const {
  // An unknown offset gives 0 without a report, unlike read(), so looking at registers raises no
  // problem.
  return extract(word_at(offset & ~3U).value_or(0), offset, size);
}

std::uint32_t Rcc::read_word(std::uint32_t offset) {
  const std::optional<std::uint32_t> word = word_at(offset);
  if (!word) board_.problem("read of unimplemented RCC register at offset " + std::to_string(offset));
  return word.value_or(0);
}

std::optional<std::uint32_t> Rcc::word_at(std::uint32_t offset) const {
  switch (offset) {
    case kCr: return cr_;
    case kCfgr: return cfgr_;
    case kCir: return cir_;
    case kApb2rstr: return apb2rstr_;
    case kApb1rstr: return apb1rstr_;
    case kAhbenr: return ahbenr_;
    case kApb2enr: return apb2enr_;
    case kApb1enr: return apb1enr_;
    case kBdcr: return bdcr_;
    case kCsr: return csr_;
    default: return std::nullopt;
  }
}

void Rcc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size < 4) {
    // Narrow writes merge into the word; clear bits of CIR read as 0, so nothing is cleared twice.
    value = merge(read_word(offset & ~3U), offset, size, value);
    offset &= ~3U;
  }
  switch (offset) {
    case kCr: write_cr(value, now_); break;
    case kCfgr: write_cfgr(value); break;
    case kCir:
      // Writing can replace the enables but not set a flag. The clear bits sit 16 above their
      // flags: bit 20 clears flag 4, PLL ready.
      cir_ = (cir_ & kCirFlags) | (value & kCirEnables);
      cir_ &= ~((value >> kCirClearShift) & kCirFlags);
      break;
    case kApb2rstr: apb2rstr_ = value & kApb2Bits; break;
    case kApb1rstr: apb1rstr_ = value & kApb1Bits; break;
    case kAhbenr: ahbenr_ = value & kAhbenrBits; break;
    case kApb2enr: apb2enr_ = value & kApb2Bits; break;
    case kApb1enr: apb1enr_ = value & kApb1Bits; break;
    case kBdcr: bdcr_ = value & kBdcrBits; break;
    case kCsr:
      csr_ = (csr_ & ~kCsrLsiOn) | (value & kCsrLsiOn);
      // The reset flags stay until RMVF is written as 1; RMVF itself is not stored through this
      // write.
      if (value & kCsrRmvf) csr_ &= ~kCsrResetFlags;
      break;
    // Returns early, so an unknown offset changes nothing and does not reach the callback.
    default: board_.problem("write of unimplemented RCC register at offset " + std::to_string(offset)); return;
  }
  // Settling after the store lets a switch to a source that is already ready show in SWS at the
  // very next read.
  settle();
  check_limits();
  // Called even if settle() has just done so, and even when no frequency changed, so the callback
  // must tolerate repeated calls.
  clocks_changed_();
}

}  // namespace quillon::sim
