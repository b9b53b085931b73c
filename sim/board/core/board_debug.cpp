// The board under a debugger: halts before an instruction, with simulated
// time and the wall-clock pacing held while gdb has the core; and what a
// debug probe reaches besides the core: peripheral registers, read without
// side effects, the chip's reset, and flash it reprograms.
#include <algorithm>

#include "core/board.h"

namespace quillon::sim {

void Board::on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.mid_block();
  const auto pc = static_cast<std::uint32_t>(address);
  if (b.debugger_ && b.debugger_->wants_halt(pc)) b.debug_halt(pc);
}

void Board::debug_halt(std::uint32_t pc) {
  if (iwdg_.running() && !dbgmcu_.iwdg_stops_in_debug() && !debugger_->answers_only(pc)) {
    problem(
        "the debugger halts the core while the independent watchdog runs without DBGMCU_CR.DBG_IWDG_STOP: "
        "silicon would reset");
  }
  flush_console(true);
  const auto held_from = std::chrono::steady_clock::now();
  debugger_->halted(pc);
  // Real-time pacing resumes where it stopped: no rush to catch up the pause.
  wall_start_ += std::chrono::steady_clock::now() - held_from;
  // The debugger may have changed registers, memory or peripherals: no loop
  // proof spans the halt, and RAM outside the image's part may no longer be zero.
  ff_.use_all_ram();  // it may have written anywhere
  ff_.disturb();
  idle_ticks_.disturb();
  if (debugger_->kill_requested()) stop(kExitStopped);
}

void Board::debug_report(const std::string& text, Debugger::Stop why) { debugger_->report(text, why); }

Board::Region* Board::region_at(std::uint32_t address) const {
  for (const auto& r : regions_) {
    if (address - r->base < r->size) return r.get();
  }
  return nullptr;
}

std::optional<std::uint32_t> Board::debug_read(std::uint32_t address, unsigned size) {
  if (address - kScsBase < kScsSize) {
    catch_up_tick();
    return scs_.peek(address - kScsBase, size, time_.cycles());
  }
  if (region_at(address) == nullptr) return std::nullopt;
  // The models brought up to now, as before any access; then only looked at.
  sync_devices();
  recompute_deadline();
  return register_as_read_next(address, size);
}

bool Board::debug_write(std::uint32_t address, unsigned size, std::uint32_t value) {
  if (address - kScsBase < kScsSize) {
    scs_write(cpu_.uc(), address - kScsBase, size, value, this);
    return true;
  }
  Region* r = region_at(address);
  if (r == nullptr) return false;
  mmio_write(cpu_.uc(), address - r->base, size, value, r);
  return true;
}

void Board::debug_reset() {
  // As AIRCR.SYSRESETREQ: the chip's reset pin goes low with it.
  diag_ << "quillon-sim: system reset at " << at_time() << ": by the debugger\n";
  reset_flags_ |= Rcc::kSftRstF | Rcc::kPinRstF;
  check_image_still_loaded();
  system_reset();
  idle_ticks_.disturb();
}

void Board::check_image_still_loaded() {
  if (image_flash_.empty()) return;
  // The settings page is the firmware's own to write.
  const auto page = static_cast<std::ptrdiff_t>(FlashProgram::kPageBase - kFlashBase);
  const auto page_end = page + static_cast<std::ptrdiff_t>(FlashProgram::kPageSize);
  if (std::equal(memory_.flash.begin(), memory_.flash.begin() + page, image_flash_.begin()) &&
      std::equal(memory_.flash.begin() + page_end, memory_.flash.end(), image_flash_.begin() + page_end)) {
    return;
  }
  diag_ << "quillon-sim: flash no longer holds " << options_.elf
        << ": its functions are not named, nor its traps watched, from here on\n";
  image_flash_.clear();
  image_ = ElfImage{};
  code_map_.forget_traps();
  trap_ = TrapWatch{};
}

void Board::code_changed(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t offset = address < kFlashSize ? address : address - kFlashBase;
  for (const std::uint32_t base : {kFlashBase, kFlashAlias}) {
    uc_ctl_remove_cache(cpu_.uc(), base + offset, base + offset + size);
  }
  code_map_.forget_blocks();
  ff_.disturb();
  idle_ticks_.disturb();
}

}  // namespace quillon::sim
