// System reset: the watchdog, the NRST button (--control reset) or the
// firmware's AIRCR.SYSRESETREQ. Every peripheral of the chip returns to its
// reset state and the core starts again at the reset vector; what lives
// outside the reset keeps its state: RAM's contents, flash, DBGMCU_CR, RCC_CSR's
// reset flags (plus the new cause), the sensor chip, the terminal, the
// simulated time and the tools attached (pty, gdb, waveform dump).
#include <cmath>
#include <memory>

#include "core/board.h"

namespace quillon::sim {
namespace {

// Puts a fresh object in the place of `member`, so every pointer to it (the
// mapped regions, the listeners) stays valid.
template <typename T, typename... Args>
void renew(T& member, Args&&... args) {
  std::destroy_at(&member);
  std::construct_at(&member, std::forward<Args>(args)...);
}

}  // namespace

void Board::request_reset(std::uint32_t flags, const std::string& why) {
  if (reset_flags_ == 0) diag_ << "quillon-sim: system reset at " << at_time() << ": " << why << "\n";
  reset_flags_ |= flags;
  stop(kExitStopped);  // carried out once the core has stopped
}

void Board::system_reset() {
  const std::uint32_t flags = rcc_.reset_flags() | reset_flags_;
  reset_flags_ = 0;
  exit_status_.reset();
  ++resets_;
  trace("reset: the chip restarts at its reset vector");

  renew(rcc_, *this, options_.hse, [this] { clocks_changed(); });
  rcc_.set_reset_flags(flags);
  renew(flash_, *this, [this] { return rcc_.sysclk_hz(); });
  renew(
      fpec_, *this, memory_.flash.data() + (FlashProgram::kPageBase - kFlashBase),
      [this](Picoseconds d) { time_.add_cycles(time_.cycle_at(now() + d) - time_.cycles()); },
      [this] { save_flash_state(); });
  flash_.set_programmer(&fpec_);
  renew(afio_, *this, [this] { return rcc_.apb2_on(Rcc::kAfioEn); });
  afio_.set_listener([this] { bus_pins_changed(); });
  for (unsigned n = 0; n < gpio_.size(); ++n) {
    const char name = static_cast<char>('A' + n);
    renew(
        *gpio_[n], name, *this, [this, n] { return rcc_.apb2_on(Rcc::kIopaEn + n); },
        [this, name](unsigned pin) { return external_level(name, pin); });
  }
  gpio_[0]->set_listener([this] { bus_pins_changed(); });
  gpio_[1]->set_listener([this] { bus_pins_changed(); });
  // The wires keep the pull-ups' rise time the run was started with.
  renew(i2c1_, *this, sensor_, make_i2c_faults(options_), static_cast<Picoseconds>(options_.rise_time_ns) * 1000);
  renew(usart2_, *this, options_.terminal);
  // A reset in the middle of a character leaves PA2 floating: the terminal's
  // idle pull-up takes the line high, so it sees a cut character, not a stop
  // bit held low.
  if (!level_[static_cast<unsigned>(Wire::Usart2Tx)]) {
    level_[static_cast<unsigned>(Wire::Usart2Tx)] = true;
    if (wires_) wires_->change(Wire::Usart2Tx, true, now());
    terminal_.edge(now(), true);
  }
  renew(iwdg_, *this, options_.lsi_hz);
  renew(scs_);

  // The core's reset state: thread mode, privileged, on MSP, nothing masked.
  cpu_.set_system_reg(UC_ARM_REG_CONTROL, 0);
  cpu_.set_system_reg(UC_ARM_REG_XPSR, 0x0100'0000);  // Thumb
  cpu_.set_system_reg(UC_ARM_REG_PRIMASK, 0);
  cpu_.set_system_reg(UC_ARM_REG_FAULTMASK, 0);
  cpu_.set_system_reg(UC_ARM_REG_BASEPRI, 0);
  cpu_.set_reg(UC_ARM_REG_LR, 0xFFFF'FFFF);
  cpu_.forget_masks();
  const std::uint32_t reset_vector = cpu_.reset();

  trap_ = TrapWatch{};
  fault_pending_ = false;
  last_block_end_ = 0;
  ff_.disturb();
  clocks_changed();  // HCLK back on the 8 MHz HSI
  bus_pins_changed();
  collect_edges();
  if (!(reset_vector & 1U)) check_vector(1, reset_vector);
}

void Board::update_irqs() {
  constexpr int kUsart2Exc = kFirstIrq + Usart2Model::kIrq;
  if (usart2_.irq_line() && !scs_.active(kUsart2Exc)) scs_.set_pending(kUsart2Exc);
}

Picoseconds Board::next_typed() const {
  if (typed_next_ >= options_.typed.size()) return kNever;
  return static_cast<Picoseconds>(std::llround(options_.typed[typed_next_].at_s * 1e12));
}

void Board::type_due() {
  while (next_typed() <= now()) {
    // Sent back to back at the terminal's rate, as a terminal pastes it.
    for (char c : options_.typed[typed_next_].text) usart2_.receive(static_cast<std::uint8_t>(c));
    ++typed_next_;
  }
}

}  // namespace quillon::sim
