// The run loop: starts the core, and turns each way it stops (sleep, hint
// instruction, undefined instruction, bus error) into the board's reaction.
#include <algorithm>
#include <cstdio>

#include "core/board.h"

namespace quillon::sim {

namespace {

constexpr std::uint32_t kNoUntil = 0xFFFF'FFFF;  // never an instruction address (odd)

std::uint16_t half_at(const Memory& m, std::uint32_t address) {
  std::uint32_t w = 0;
  if (!m.read32(address & ~3U, w)) return 0;
  return static_cast<std::uint16_t>((address & 2) ? w >> 16 : w);
}

// The instruction ending at `pc` is a hint with the given 16-bit encoding (or its 32-bit form).
bool ends_with_hint(const Memory& m, std::uint32_t pc, std::uint16_t narrow, std::uint16_t wide_low) {
  return half_at(m, pc - 2) == narrow || (half_at(m, pc - 4) == 0xF3AF && half_at(m, pc - 2) == wide_low);
}

const char* region_name(std::uint32_t address) {
  if (address - 0x2200'0000U < 0x0200'0000U || address - 0x4200'0000U < 0x0200'0000U)
    return "bit-band alias, not modelled";
  if (address - 0x4000'0000U < 0x2000'0000U) return "no peripheral modelled there";
  if (address - 0xE000'0000U < 0x0010'0000U) return "private peripheral bus, only the SCS is modelled";
  return "nothing mapped there";
}

constexpr std::size_t kMaxWfiHooks = 16;

}  // namespace

void Board::hook_wfi_instructions() {
  // Every WFI in the image's functions (16-bit BF30, or 32-bit F3AF 8003).
  std::vector<std::uint32_t> at;
  for (const FunctionSymbol& f : image_.functions()) {
    if (!memory_.in_flash(f.start) || f.size > kFlashSize) continue;
    for (std::uint32_t a = f.start; a + 2 <= f.start + f.size; a += 2) {
      if (half_at(memory_, a) == 0xBF30 || (half_at(memory_, a) == 0xF3AF && half_at(memory_, a + 2) == 0x8003)) {
        at.push_back(a);
      }
    }
  }
  if (at.size() > kMaxWfiHooks) return;  // the core stopping at each WFI works as well, more slowly
  for (std::uint32_t a : at) {
    uc_hook h;
    if (uc_hook_add(cpu_.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(on_wfi), this, a, a) != UC_ERR_OK) {
      throw SimError("cannot install the WFI hook");
    }
    hooks_.push_back(h);
  }
}

void Board::on_wfi(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.mid_block();
  const auto pc = static_cast<std::uint32_t>(address);
  // Inside an IT block a PC written here is lost: the core stops after the WFI as before.
  if (b.exit_status_ || b.cpu_.in_it_block()) return;
  // The instruction was counted with its block; sleep, then go on after it,
  // where the block hook delivers the exception that woke the core.
  b.last_block_end_ = pc + size;
  if (!b.options_.no_ff) b.skip_idle_ticks(pc);
  b.sleep_until_wake();
  if (b.exit_status_) return;
  b.cpu_.set_reg(UC_ARM_REG_PC, (pc + size) | 1U);
}

int Board::run() {
  const std::uint32_t reset_vector = cpu_.reset();
  if (options_.stats) paint_stack();
  wall_start_ = std::chrono::steady_clock::now();
  if (!options_.fast) pace_at_ = Cycles{};
  stop_at_ = time_.cycle_at(stop_ps_);
  recompute_deadline();
  if (debugger_ && debugger_->hold_start()) {
    wall_start_ = std::chrono::steady_clock::now();  // real time starts with the debugger
  }
  if (!(reset_vector & 1U)) check_vector(1, reset_vector);  // faults before the first instruction
  for (;;) {
    while (!exit_status_) {
      uc_err err = uc_emu_start(cpu_.uc(), cpu_.pc() | 1, kNoUntil, 0, 0);
      ++core_starts_;
      if (exit_status_) break;
      after_stop(err);
    }
    if (reset_flags_ == 0 || *exit_status_ != kExitStopped) break;
    system_reset();  // the core stopped for it: it starts again at the reset vector
  }
  wall_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start_).count();
  flush_console(true);
  if (debugger_) debugger_->exited(*exit_status_);
  if (wires_) wires_->finish(now());
  if (options_.stats) print_stats(diag_);
  return *exit_status_;
}

void Board::after_stop(uc_err err) {
  mid_block();
  std::uint32_t pc = cpu_.pc();
  switch (err) {
    case UC_ERR_OK:
      // WFI returns from the core with PC after it: sleep until an exception.
      if (pc == last_block_end_ && ends_with_hint(memory_, pc, 0xBF30, 0x8003)) sleep_until_wake();
      return;
    case UC_ERR_INSN_INVALID:
      // WFE, YIELD and SEV stop the core with PC after them: no-ops here.
      if (pc == last_block_end_ &&
          (ends_with_hint(memory_, pc, 0xBF20, 0x8002) || ends_with_hint(memory_, pc, 0xBF10, 0x8001) ||
           ends_with_hint(memory_, pc, 0xBF40, 0x8004))) {
        return;
      }
      undefined_instruction(pc);
      return;
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT:
    case UC_ERR_FETCH_PROT: {
      bool fetch = err == UC_ERR_FETCH_UNMAPPED || err == UC_ERR_FETCH_PROT;
      std::uint32_t address = fault_pending_ ? fault_address_ : pc;
      if (fetch && rest_of_ram_runs(address)) {
        fault_pending_ = false;
        return;  // the core starts again at the same instruction, now in plain RAM
      }
      char buf[96];
      std::snprintf(buf, sizeof buf, "%s 0x%08X (%s)",
                    fetch ? "instruction fetch from" : (fault_write_ ? "write to" : "read of"), address,
                    region_name(address));
      // With a block hook the core reports the block's start, not the instruction.
      diag_ << "quillon-sim: bus fault: " << buf << " in the block at " << image_.describe(pc) << " at " << at_time()
            << "\n";
      fault_pending_ = false;
      if (fetch) {
        raise_fault(kBusFault, kCfsrIbusErr, 0, pc);
      } else {
        raise_fault(kBusFault, kCfsrPreciseErr | kCfsrBfarValid, address, pc);
      }
      return;
    }
    default: throw SimError(std::string("core stopped: ") + uc_strerror(err) + " at " + image_.describe(pc));
  }
}

void Board::skip_idle_ticks(std::uint32_t pc) {
  const SysTick& tick = scs_.systick();
  if (trap_.active || tick.next_wrap() == kNeverCycle) {
    idle_ticks_.disturb();
    return;
  }
  IdleTicks::Sample s;
  s.pc = pc;
  s.cycles = time_.cycles();
  s.to_tick = tick.next_wrap() - s.cycles;
  s.sleep = sleep_cycles_;
  s.instructions = instructions_;
  s.exceptions = exceptions_;
  s.sleeps_without_debug = sleeps_without_debug_;
  s.reports = problems_ + console_bytes_;
  s.ram_from = ff_.compared_ram_from();
  s.ram_to = ff_.compared_ram_to();
  s.pending = scs_.any_pending();
  const std::optional<IdleTicks::Proof> proof = idle_ticks_.at_sleep(s);
  if (!proof) return;
  // Each skipped iteration comes back to this WFI before a device event or
  // the stop time: the sleep after them meets those as the ticks would.
  const Cycles limit = std::min(time_.cycle_at(next_device_event()), stop_at_);
  if (limit <= s.cycles + Cycles{1}) return;
  const std::uint64_t n = std::min(proof->repeats, (limit - s.cycles - Cycles{1}) / proof->period);
  if (n == 0) return;
  idle_ticks_.advance(n);
  time_.add_cycles(n * proof->period);
  // Booked as the skipped ticks would have: handler and loop instructions,
  // sleep, one exception each, the SysTick counts (their exceptions taken).
  instructions_ += n * proof->instructions;
  sleep_cycles_ += n * proof->sleep;
  exceptions_ += n * proof->exceptions;
  sleeps_without_debug_ += n * proof->sleeps_without_debug;
  // The last skipped refresh of the watchdog, when it was made.
  if (proof->refreshes) iwdg_.refreshed_at(time_.ps_at(s.cycles + (n - 1) * proof->period + proof->refresh_offset));
  (void)scs_.systick().catch_up(time_.cycles());
  ++ff_jumps_;
  ff_skipped_ += n * proof->period;
  recompute_deadline();
}

void Board::sleep_until_wake() {
  if (!dbgmcu_.debug_in_sleep()) ++sleeps_without_debug_;
  for (;;) {
    flush_console(false);  // a line's last characters reach the terminal while the core sleeps
    CoreMasks masks = cpu_.masks();
    masks.primask = false;  // a masked interrupt still wakes the core
    if (scs_.deliverable(masks) != 0 || exit_status_ || stop_requested()) return;
    Cycles change = next_change();
    // Only an exception ends WFI: with none able to pre-empt, the core sleeps
    // for ever (a trap function is left to the trap watch).
    if (change == kNeverCycle || (!trap_.active && !can_be_interrupted(masks) && !iwdg_.running())) {
      stuck();
      return;
    }
    Cycles limit = std::min(change, stop_at_);
    if (limit > time_.cycles()) {
      sleep_cycles_ += limit - time_.cycles();
      time_.add_cycles(limit - time_.cycles());  // asleep: no instructions
    }
    service();
  }
}

}  // namespace quillon::sim
