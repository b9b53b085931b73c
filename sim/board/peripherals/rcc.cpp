#include "peripherals/rcc.h"

#include "core/register_access.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

namespace quillon::sim {
namespace {

constexpr std::uint32_t kCfgrSw = 0x3, kCfgrPllSrc = 1U << 16, kCfgrPllXtpre = 1U << 17;
constexpr std::uint32_t kCfgrPllBits = kCfgrPllSrc | kCfgrPllXtpre | (0xFU << 18);
constexpr std::uint32_t kCfgrWritable = 0x077F'FFF3;  // all but SWS and reserved bits

std::uint32_t ahb_divider(std::uint32_t hpre) {
  static constexpr std::uint32_t kDiv[8] = {2, 4, 8, 16, 64, 128, 256, 512};
  return (hpre & 8) ? kDiv[hpre & 7] : 1;
}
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
  std::uint32_t mul = ((cfgr_ >> 18) & 0xF) + 2;
  if (mul > 16) mul = 16;
  return pll_input_hz() * mul;
}

std::uint32_t Rcc::sysclk_hz() const {
  switch (sws()) {
    case kHse: return kHseHz;
    case kPll: return pll_hz();
    default: return kHsiHz;
  }
}
std::uint32_t Rcc::hclk_hz() const { return sysclk_hz() / ahb_divider((cfgr_ >> 4) & 0xF); }
std::uint32_t Rcc::pclk1_hz() const { return hclk_hz() / apb_divider((cfgr_ >> 8) & 7); }
std::uint32_t Rcc::pclk2_hz() const { return hclk_hz() / apb_divider((cfgr_ >> 11) & 7); }

bool Rcc::source_ready(std::uint32_t source) const {
  switch (source) {
    case kHsi: return (cr_ & kHsiRdy) != 0;
    case kHse: return (cr_ & kHseRdy) != 0;
    case kPll: return (cr_ & kPllRdy) != 0;
    default: return false;
  }
}
bool Rcc::pll_in_use() const { return sws() == kPll; }
bool Rcc::hse_in_use() const { return sws() == kHse || (pll_in_use() && (cfgr_ & kCfgrPllSrc)); }
bool Rcc::hsi_in_use() const { return sws() == kHsi || (pll_in_use() && !(cfgr_ & kCfgrPllSrc)); }

void Rcc::advance_to(Picoseconds now) {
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
  if (input == kNever || pll_on_at_ == kNever) return kNever;
  return std::max(input, pll_on_at_) + kPllLock;
}

void Rcc::settle() {
  bool changed = false;
  auto become_ready = [&](std::uint32_t on, std::uint32_t rdy, Picoseconds at, unsigned flag, const char* what) {
    if ((cr_ & on) && !(cr_ & rdy) && at <= now_) {
      cr_ |= rdy;
      cir_ |= 1U << flag;
      board_.trace(std::string("rcc: ") + what + " ready");
      changed = true;
    }
  };
  become_ready(kHsiOn, kHsiRdy, hsi_ready_at_, 2, "HSI");
  become_ready(kHseOn, kHseRdy, hse_ready_at_, 3, "HSE");
  become_ready(kPllOn, kPllRdy, pll_lock_time(), 4, "PLL");
  // A switch to a source that was not ready completes once it is.
  std::uint32_t sw = cfgr_ & kCfgrSw;
  if (sw != 3 && sw != sws() && source_ready(sw)) {
    cfgr_ = (cfgr_ & ~0xCU) | (sw << 2);
    changed = true;
  }
  if (changed) {
    check_limits();
    clocks_changed_();
  }
}

void Rcc::check_limits() {
  // Trace every new clock tree, including the transient prescalers of a switch.
  std::uint32_t tree = (cfgr_ & 0x3FF0U) | sws();
  if (tree != reported_tree_) {
    reported_tree_ = tree;
    std::uint32_t hclk = hclk_hz();
    static const char* const kNames[] = {"HSI", "HSE", "PLL", "?"};
    board_.trace("rcc: SYSCLK " + std::string(kNames[sws()]) + " " + mhz(sysclk_hz()) + ", HCLK " + mhz(hclk) +
                 ", PCLK1 " + mhz(pclk1_hz()) + ", PCLK2 " + mhz(pclk2_hz()));
  }
  if (sws() == kPll && pll_hz() > 72'000'000) board_.problem("PLL output " + mhz(pll_hz()) + " above 72 MHz");
  if (pclk1_hz() > 36'000'000) board_.problem("PCLK1 " + mhz(pclk1_hz()) + " above 36 MHz");
}

void Rcc::write_cr(std::uint32_t value, Picoseconds now) {
  std::uint32_t old = cr_;
  std::uint32_t next =
      (old & (kHsiRdy | kHseRdy | kPllRdy | 0xFF00U)) | (value & (kHsiOn | 0xF8U | kHseOn | kCssOn | kPllOn));
  // A clock in use cannot be stopped.
  if (hsi_in_use()) next |= kHsiOn;
  if (hse_in_use()) next |= kHseOn;
  if (pll_in_use()) next |= kPllOn;
  // HSEBYP is writable only while the HSE oscillator is off.
  if (!(old & kHseOn)) {
    next = (next & ~kHseByp) | (value & kHseByp);
  } else {
    next |= old & kHseByp;
    if ((value ^ old) & kHseByp) board_.problem("RCC_CR.HSEBYP written while HSE is on");
  }
  if (!(next & kHsiOn)) next &= ~kHsiRdy;
  if (!(next & kHseOn)) next &= ~kHseRdy;
  if (!(next & kPllOn)) next &= ~kPllRdy;
  if ((next & kHsiOn) && !(old & kHsiOn)) hsi_ready_at_ = now + kHsiStartup;
  if ((next & kHseOn) && !(old & kHseOn)) {
    hse_ready_at_ = hse_ready_time(now, (next & kHseByp) != 0);
    board_.trace(std::string("rcc: HSE on, ") + ((next & kHseByp) ? "bypassed (external clock)" : "crystal"));
  }
  if (!(next & kHseOn)) hse_ready_at_ = kNever;
  if (!(next & kPllOn)) pll_on_at_ = kNever;
  if ((next & kPllOn) && !(old & kPllOn)) pll_on_at_ = now;
  cr_ = next;
}

void Rcc::write_cfgr(std::uint32_t value) {
  std::uint32_t next = (cfgr_ & ~kCfgrWritable) | (value & kCfgrWritable);
  if ((cr_ & kPllOn) && ((next ^ cfgr_) & kCfgrPllBits)) {
    board_.problem("RCC_CFGR PLL configuration written while the PLL is on");
    next = (next & ~kCfgrPllBits) | (cfgr_ & kCfgrPllBits);
  }
  if (((next >> 24) & 7) != ((cfgr_ >> 24) & 7)) {
    static const char* const kMco[] = {"off", "off", "off", "off", "SYSCLK", "HSI", "HSE", "PLL/2"};
    board_.trace(std::string("rcc: MCO ") + kMco[(next >> 24) & 7]);
  }
  cfgr_ = next;
}

std::uint32_t Rcc::read(std::uint32_t offset, unsigned size) { return extract(read_word(offset & ~3U), offset, size); }

std::uint32_t Rcc::read_word(std::uint32_t offset) {
  switch (offset) {
    case 0x00: return cr_;
    case 0x04: return cfgr_;
    case 0x08: return cir_;
    case 0x0C: return apb2rstr_;
    case 0x10: return apb1rstr_;
    case 0x14: return ahbenr_;
    case 0x18: return apb2enr_;
    case 0x1C: return apb1enr_;
    case 0x20: return bdcr_;
    case 0x24: return csr_;
    default: board_.problem("read of unimplemented RCC register at offset " + std::to_string(offset)); return 0;
  }
}

void Rcc::write(std::uint32_t offset, unsigned size, std::uint32_t value) {
  if (size < 4) {
    // Narrow writes merge into the word; clear bits of CIR read as 0, so nothing is cleared twice.
    value = merge(read_word(offset & ~3U), offset, size, value);
    offset &= ~3U;
  }
  switch (offset) {
    case 0x00: write_cr(value, now_); break;
    case 0x04: write_cfgr(value); break;
    case 0x08:
      cir_ = (cir_ & 0x9F) | (value & 0x1F00);  // interrupt enables
      cir_ &= ~((value >> 16) & 0x9F);          // clear bits
      break;
    case 0x0C: apb2rstr_ = value & 0x0038'FFFD; break;
    case 0x10: apb1rstr_ = value & 0x3AFE'C9FF; break;
    case 0x14: ahbenr_ = value & 0x0557; break;
    case 0x18: apb2enr_ = value & 0x0038'FFFD; break;
    case 0x1C: apb1enr_ = value & 0x3AFE'C9FF; break;
    case 0x20: bdcr_ = value & 0x0001'8305; break;
    case 0x24:
      csr_ = (csr_ & ~1U) | (value & 1U);
      if (value & (1U << 24)) csr_ &= 0x00FF'FFFF;
      break;
    default: board_.problem("write of unimplemented RCC register at offset " + std::to_string(offset)); return;
  }
  settle();
  check_limits();
  clocks_changed_();
}

}  // namespace quillon::sim
