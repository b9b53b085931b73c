// The board under a debugger: halts before an instruction, with simulated
// time and the wall-clock pacing held while gdb has the core.
#include "core/board.h"

namespace quillon::sim {

void Board::on_code(uc_engine*, std::uint64_t address, std::uint32_t, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.mid_block();
  const auto pc = static_cast<std::uint32_t>(address);
  if (b.debugger_ && b.debugger_->wants_halt(pc)) b.debug_halt(pc);
}

void Board::debug_halt(std::uint32_t pc) {
  if (iwdg_.running() && !dbgmcu_.iwdg_stops_in_debug()) {
    problem(
        "the debugger halts the core while the independent watchdog runs without DBGMCU_CR.DBG_IWDG_STOP: "
        "silicon would reset");
  }
  const auto held_from = std::chrono::steady_clock::now();
  debugger_->halted(pc);
  // Real-time pacing resumes where it stopped: no rush to catch up the pause.
  wall_start_ += std::chrono::steady_clock::now() - held_from;
  // The debugger may have changed registers or memory: no loop proof spans the
  // halt, and RAM outside the image's part may no longer be zero.
  ff_.use_all_ram();  // it may have written anywhere
  if (debugger_->kill_requested()) stop(kExitStopped);
}

void Board::debug_report(const std::string& text, Debugger::Stop why) { debugger_->report(text, why); }

}  // namespace quillon::sim
