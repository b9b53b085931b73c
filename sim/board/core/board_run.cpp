// Execution: the block hook (time, exceptions, fast-forward, traps), the
// core's interrupts and faults, and the register accesses of the SCS and
// the peripheral blocks.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "core/board.h"

namespace quillon::sim {

namespace {

std::atomic<bool> g_stop_requested{false};

constexpr Picoseconds kTrapConfirm = 5'000'000'000;  // a trap loop must hold this long
constexpr std::uint32_t kExcpUdef = 1, kExcpSwi = 2, kExcpPrefetchAbort = 3, kExcpBkpt = 7, kExcpExceptionExit = 8;

}  // namespace

void request_stop() { g_stop_requested.store(true, std::memory_order_relaxed); }

bool stop_requested() { return g_stop_requested.load(std::memory_order_relaxed); }

void Board::stop(ExitStatus status) {
  if (!exit_status_) exit_status_ = status;
  uc_emu_stop(cpu_.uc());
}

void Board::stuck() {
  const bool masked = cpu_.masks().primask || cpu_.masks().faultmask || cpu_.masks().basepri != 0;
  diag_ << "quillon-sim: firmware stuck in " << image_.describe(cpu_.pc()) << " at " << at_time()
        << ": nothing can wake it" << (masked ? " (interrupts masked)" : "") << "\n";
  stop(kExitStuck);
}

void Board::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  static_cast<Board*>(self)->block(static_cast<std::uint32_t>(address), size);
}

void Board::block(std::uint32_t address, std::uint32_t size) {
  last_block_end_ = address + size;
  // The block before may have changed the interrupt masks.
  if (block_writes_masks_) cpu_.forget_masks();
  const CodeMap::Block code = code_map_.block(address, size);
  block_writes_masks_ = code.writes_masks;
  if (debugger_) debugger_->poll();
  if (stop_requested()) {
    stop(kExitStopped);
    return;
  }
  if (time_.cycles() >= deadline_) {
    service();
    if (exit_status_) return;
  }
  if (scs_.any_pending() && try_deliver(address)) return;
  TrapKind kind = code_map_.trap_kind(address);
  if (kind != TrapKind::kNone || trap_.active) watch_trap(kind, address);
  // Loops are proven in both modes: a proof lets time jump, and shows a loop
  // nothing can ever leave. Under --no-ff only the latter is acted on.
  Cycles period = ff_.at_block(address, time_.cycles());
  if (period != Cycles{} && (repeats_for_ever(address) || (!options_.no_ff && fast_forward(address, period)))) return;
  if (code.writes_masks) ff_.disturb();  // loop proofs do not compare what MSR and CPS write
  if (idle_ticks_.tracing()) idle_ticks_.block(address, size);
  time_.add_cycles(Cycles{code.instructions});
  instructions_ += code.instructions;
}

bool Board::repeats_for_ever(std::uint32_t address) {
  // A loop proven to repeat that no exception can ever pre-empt (interrupts
  // masked, the tick off or below the running priority) and, when it polls,
  // no device event can change. Trap functions are left to the trap watch,
  // which names them.
  if (trap_.active || code_map_.trap_kind(address) != TrapKind::kNone || can_be_interrupted(cpu_.masks())) {
    return false;
  }
  if (iwdg_.running()) return false;  // the watchdog will reset it: time jumps there
  if (!ff_.last_proof_idle() && next_device_event() != kNever) return false;
  stuck();
  return true;
}

bool Board::fast_forward(std::uint32_t address, Cycles period) {
  Cycles change = next_change();
  if (change == kNeverCycle) {
    stuck();
    return true;
  }
  Cycles limit = std::min(change, stop_at_);
  Cycles now = time_.cycles();
  // Every skipped iteration must end before anything can change: a device
  // event, the tick, the stop time, the trap confirmation.
  if (limit <= now + Cycles{1}) return false;
  std::uint64_t k = (limit - now - Cycles{1}) / period;
  if (k == 0) return false;
  idle_ticks_.disturb();
  time_.add_cycles(k * period);
  ff_.jumped(k * period);
  instructions_ += (k * period).count();
  ++ff_jumps_;
  ff_skipped_ += k * period;
  if (time_.cycles() >= deadline_) service();  // pacing only: the limit is not reached
  if (exit_status_) return true;
  return scs_.any_pending() && try_deliver(address);
}

void Board::watch_trap(TrapKind kind, std::uint32_t address) {
  int exc = scs_.current();
  if (kind == TrapKind::kNone) {
    if (exc == trap_.exception) {  // left the trap function at its own level
      trap_.active = false;
      recompute_deadline();
    }
    return;
  }
  if (trap_.active && trap_.kind == kind && trap_.exception == exc) return;
  trap_ = TrapWatch{true, kind, exc, address, now(), time_.cycle_at(now() + kTrapConfirm)};
  if (debugger_) {
    const FunctionSymbol* f = image_.function_at(address);
    debug_report("firmware entered " + (f ? f->name : image_.describe(address)) + " at " + at_time(),
                 Debugger::Stop::kTrap);
  }
  recompute_deadline();
}

bool Board::try_deliver(std::uint32_t return_address) {
  int exc = scs_.deliverable(cpu_.masks());
  if (exc == 0) return false;
  const Cpu::EntryState state = cpu_.entry_state();
  if (state.in_it_block()) return false;
  // Each interrupt samples the stack depth: a frame below the stack's bottom overwrites variables.
  std::uint32_t sp = state.sp(scs_.current() == 0);
  if (image_.stack_bottom() && sp - 36 < *image_.stack_bottom() && sp - kRamBase <= kRamSize) {
    problem("stack overflow: exception frame below _sstack, in " + image_.describe(return_address));
  }
  if (!enter_exception(exc, return_address, state)) return true;
  if (exc >= kFirstIrq) trace("core: interrupt " + std::to_string(exc - kFirstIrq) + " taken");
  return true;
}

void Board::raise_fault(int fault, std::uint32_t cfsr_bits, std::uint32_t bfar, std::uint32_t return_address) {
  int exec = scs_.execution_priority(cpu_.masks());
  int target = fault;
  std::uint32_t hfsr = fault == kHardFault ? kHfsrDebugEvt : 0;
  if (fault != kHardFault && (!scs_.fault_handler_enabled(fault) || scs_.group_priority(fault) >= exec)) {
    target = kHardFault;
    hfsr = kHfsrForced;
  }
  if (target == kHardFault && exec <= -1) {
    diag_ << "quillon-sim: firmware locked up at " << at_time() << ": fault while in "
          << image_.describe(return_address) << "\n";
    stop(kExitFaultHandler);
    return;
  }
  idle_ticks_.disturb();
  scs_.record_fault(cfsr_bits, hfsr, bfar);
  char line[128];
  std::snprintf(line, sizeof line, "core: %s, CFSR 0x%08X, HFSR 0x%08X, from %s",
                target == kHardFault ? "HardFault" : "fault", scs_.cfsr(), scs_.hfsr(),
                image_.describe(return_address).c_str());
  trace(line);
  if (debugger_) debug_report(line, Debugger::Stop::kFault);
  enter_exception(target, return_address, cpu_.entry_state());
}

bool Board::enter_exception(int exc, std::uint32_t return_address, const Cpu::EntryState& state) {
  if (!cpu_.enter_exception(exc, return_address, scs_, state)) {
    // A frame the core cannot stack (SP outside RAM) is a lock-up on silicon.
    diag_ << "quillon-sim: firmware locked up at " << at_time() << ": cannot stack exception " << exc
          << " (stack pointer 0x" << std::hex << cpu_.reg(UC_ARM_REG_SP) << std::dec << " outside RAM)\n";
    stop(kExitFaultHandler);
    return false;
  }
  frame_stacked();
  ff_.disturb();
  idle_ticks_.exception_entered();
  ++exceptions_;
  check_vector(exc, cpu_.entered_vector());
  return true;
}

void Board::check_vector(int exc, std::uint32_t vector) {
  if (vector & 1U) return;
  // Bit 0 of a vector is the Thumb bit: clear, the handler's first
  // instruction faults (INVSTATE), as at reset.
  char line[160];
  std::snprintf(line, sizeof line, "vector table entry %d holds 0x%08X with bit 0 (Thumb) clear; the core faults", exc,
                static_cast<unsigned>(vector));
  diag_ << "quillon-sim: usage fault: " << line << " at " << at_time() << "\n";
  problem(line);
  if (exit_status_) return;
  raise_fault(kUsageFault, kCfsrInvState, 0, vector);
}

bool Board::can_be_interrupted(const CoreMasks& masks) const {
  if (scs_.deliverable(masks) != 0) return true;
  const SysTick& st = scs_.systick();
  const bool ticking = (st.csr() & SysTick::kCsrEnable) && (st.csr() & SysTick::kCsrTickInt);
  return ticking && scs_.group_priority(kSysTickExc) < scs_.execution_priority(masks);
}

void Board::undefined_instruction(std::uint32_t pc) {
  diag_ << "quillon-sim: usage fault: undefined instruction at " << image_.describe(pc) << " at " << at_time() << "\n";
  raise_fault(kUsageFault, kCfsrUndefInstr, 0, pc);
}

void Board::on_interrupt(uc_engine*, std::uint32_t intno, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.mid_block();
  std::uint32_t pc = b.cpu_.pc();
  // EXC_RETURN values are special only in Handler mode: in Thread mode a
  // branch there is a fetch from the system region, which faults.
  const bool handler_mode = b.scs_.current() != 0;
  bool exc_return = handler_mode && (intno == kExcpExceptionExit || (intno == kExcpPrefetchAbort && pc >= 0xFFFF'FFF0));
  if (exc_return) {
    if (b.cpu_.exception_return(pc | 1, b.scs_)) {
      b.update_irqs();  // a level still high pends its interrupt again
      b.ff_.after_exception_return(b.cpu_.pc());
      b.idle_ticks_.exception_returned();
    } else {
      b.raise_fault(kUsageFault, kCfsrInvPc, 0, pc);
    }
    return;
  }
  switch (intno) {
    case kExcpSwi: {
      // SVC is synchronous: taken now, or escalated when it cannot pre-empt.
      int exec = b.scs_.execution_priority(b.cpu_.masks());
      if (b.scs_.group_priority(kSvCall) < exec) {
        b.enter_exception(kSvCall, pc, b.cpu_.entry_state());
      } else {
        b.raise_fault(kHardFault, 0, 0, pc);
      }
      break;
    }
    case kExcpBkpt:
      b.diag_ << "quillon-sim: breakpoint instruction at " << b.image_.describe(pc) << " (no debugger)\n";
      b.raise_fault(kHardFault, 0, 0, pc);
      break;
    case kExcpUdef: b.undefined_instruction(pc); break;
    case kExcpPrefetchAbort:
      b.diag_ << "quillon-sim: bus fault: instruction fetch from 0x" << std::hex << pc << std::dec << " at "
              << b.at_time() << "\n";
      b.raise_fault(kBusFault, kCfsrIbusErr, 0, pc);
      break;
    default:
      b.diag_ << "quillon-sim: usage fault: core exception " << intno << " at " << b.image_.describe(pc) << "\n";
      b.raise_fault(kUsageFault, kCfsrInvState, 0, pc);
      break;
  }
}

bool Board::on_unmapped(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t value, void* self) {
  (void)size;
  (void)value;
  Board& b = *static_cast<Board*>(self);
  b.fault_pending_ = true;
  b.fault_address_ = static_cast<std::uint32_t>(address);
  b.fault_write_ = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
  return false;  // the core stops with an error; after_stop raises the fault
}

std::uint64_t Board::mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* region) {
  Region& r = *static_cast<Region*>(region);
  Board& b = *r.board;
  b.sync_devices();
  std::uint32_t v = r.device->read(static_cast<std::uint32_t>(offset), size);
  if (r.device == b.gpio_[0].get()) b.check_pa8_read(static_cast<std::uint32_t>(offset), size);
  if (r.device == &b.usart2_) b.update_irqs();
  b.collect_edges();
  b.recompute_deadline();
  b.ff_.on_read(r.base + static_cast<std::uint32_t>(offset), size, v);
  b.idle_ticks_.disturb();
  return v;
}

std::optional<std::uint32_t> Board::register_as_read_next(std::uint32_t address, unsigned size) const {
  // Peripheral blocks only: the System Control Space (no region) follows
  // the cycle count (SysTick's current value and COUNTFLAG), so a loop that
  // polls it proves itself over two iterations.
  const Region* r = region_at(address);
  if (r == nullptr) return std::nullopt;
  return r->device->peek(address - r->base, size);
}

void Board::mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* region) {
  Region& r = *static_cast<Region*>(region);
  Board& b = *r.board;
  b.sync_devices();
  // A refresh of the running watchdog only moves its reload time: a step of a
  // wait that makes one may still be skipped, the refresh made again.
  const bool refresh = r.device == &b.iwdg_ &&
                       Iwdg::is_reload(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value)) &&
                       b.iwdg_.running();
  r.device->write(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value));
  if (r.device == &b.usart2_) b.update_irqs();
  b.collect_edges();
  b.recompute_deadline();
  b.ff_.disturb();
  if (refresh) {
    b.idle_ticks_.watchdog_refreshed(b.time_.cycles());
  } else {
    b.idle_ticks_.disturb();
  }
}

std::uint64_t Board::scs_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.catch_up_tick();
  std::uint32_t v = b.scs_.read(static_cast<std::uint32_t>(offset), size, b.time_.cycles());
  b.ff_.on_read(kScsBase + static_cast<std::uint32_t>(offset), size, v);
  b.idle_ticks_.disturb();
  return v;
}

void Board::scs_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  Board& b = *static_cast<Board*>(self);
  b.catch_up_tick();
  std::uint32_t old_reload = b.scs_.systick().reload(), old_csr = b.scs_.systick().csr();
  b.scs_.write(static_cast<std::uint32_t>(offset), size, static_cast<std::uint32_t>(value), b.time_.cycles());
  b.ff_.disturb();
  b.idle_ticks_.disturb();
  if (b.scs_.take_bad_key()) b.problem("SCB_AIRCR written without the VECTKEY 0x05FA (ignored)");
  if (b.scs_.reset_requested()) b.request_reset(Rcc::kSftRstF | Rcc::kPinRstF, "requested by the firmware (AIRCR)");
  const SysTick& st = b.scs_.systick();
  if (st.reload() != old_reload || st.csr() != old_csr) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "systick: %s, reload %u, clock %s, interrupt %s",
                  (st.csr() & SysTick::kCsrEnable) ? "on" : "off", st.reload(),
                  (st.csr() & SysTick::kCsrClkSource) ? "HCLK" : "HCLK/8",
                  (st.csr() & SysTick::kCsrTickInt) ? "on" : "off");
    b.trace(buf);
  }
  b.recompute_deadline();
}

}  // namespace quillon::sim
