#include "core/idle_ticks.h"

#include "peripherals/iwdg.h"

#include <algorithm>
#include <cstring>

namespace quillon::sim {
namespace {

constexpr std::int32_t kMaxStep = 1 << 16;
constexpr std::size_t kCompareChunk = 64;  // bytes
// A counter's step: small either way (a difference of 0x80000000 has no absolute value).
bool small_step(std::int32_t step) { return step <= kMaxStep && step >= -kMaxStep; }
// Cpu::State holds r0-r12 and LR first; the rest (xPSR, CONTROL, the stack
// pointers, the masks) may not move.
constexpr std::size_t kMovable = 14;
constexpr int kStateIds[kMovable] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                     UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                     UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_LR};
// TickTrace's register for each of those.
constexpr unsigned trace_reg(std::size_t state_index) {
  return state_index == 13 ? TickTrace::kLr : static_cast<unsigned>(state_index);
}

std::uint32_t word_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::uint32_t w = 0;
  std::memcpy(&w, bytes.data() + offset, 4);
  return w;
}

}  // namespace

void IdleTicks::take(Snapshot& into, const Sample& s) {
  into.sample = s;
  cpu_.capture(into.regs);
  into.ram.assign(memory_.ram.begin() + s.ram_from, memory_.ram.begin() + s.ram_to);
  into.refreshes = refreshes_;
  disturbed_ = false;
}

void IdleTicks::restart() {
  patience_ = patience_ < kMaxPatience ? patience_ * 2 : kMaxPatience;
  wait_ = patience_;
  stage_ = Stage::kNone;
}

bool IdleTicks::steps_since(const Snapshot& before, const Sample& s, Steps& steps, bool disturbed, bool ticks) const {
  const Sample& b = before.sample;
  const bool exceptions_ok = ticks ? s.exceptions > b.exceptions : s.exceptions == b.exceptions + 1;
  if (disturbed || s.pending || s.pc != b.pc || s.to_tick != b.to_tick || s.ram_from != b.ram_from ||
      s.ram_to != b.ram_to || !exceptions_ok || s.reports != b.reports) {
    return false;
  }
  Cpu::State now{};
  cpu_.capture(now);
  steps = Steps{};
  for (std::size_t i = 0; i < now.size(); ++i) {
    const auto step = static_cast<std::int32_t>(now[i] - before.regs[i]);
    if (step == 0) continue;
    if (i >= kMovable || !small_step(step)) return false;
    steps.regs[trace_reg(i)] = step;
  }
  const std::uint8_t* ram = memory_.ram.data() + s.ram_from;
  const std::size_t size = before.ram.size() & ~std::size_t{3};
  for (std::size_t chunk = 0; chunk < size; chunk += kCompareChunk) {
    // Most of RAM is unchanged: compared a chunk at a time, word by word only where it moved.
    const std::size_t end = std::min(size, chunk + kCompareChunk);
    if (std::memcmp(ram + chunk, before.ram.data() + chunk, end - chunk) == 0) continue;
    for (std::size_t at = chunk; at < end; at += 4) {
      const std::uint32_t w = word_at(memory_.ram, s.ram_from + at);
      if (w == word_at(before.ram, at)) continue;
      const auto step = static_cast<std::int32_t>(w - word_at(before.ram, at));
      if (steps.words.size() == kMaxWords || !small_step(step)) return false;
      steps.words.push_back(TickTrace::Word{kRamBase + s.ram_from + static_cast<std::uint32_t>(at), step});
    }
  }
  return true;
}

bool IdleTicks::stores_are_refreshes(const Iteration& iteration) const {
  const auto& stores = trace_.device_stores();
  for (const auto& [address, value] : stores) {
    if (!Iwdg::is_reload(address - Iwdg::kBase, 4, value)) return false;
  }
  return stores.size() == iteration.refreshes;
}

void IdleTicks::at_run_end(const Sample& s) {
  if (step_wait_ > 0) {
    --step_wait_;
    run_end_valid_ = false;
    return;
  }
  Steps steps;
  if (run_end_valid_ && steps_since(run_end_, s, steps, run_end_disturbed_, true)) {
    // The step from the last run's end to this one's, to be traced whole.
    run_end_valid_ = false;
    run_end_disturbed_ = false;
    from_kept_ = false;
    step_trace_ = true;
    trace_from(s, steps, between(run_end_, s));
    return;
  }
  take(run_end_, s);
  run_end_valid_ = true;
  run_end_disturbed_ = false;
}

void IdleTicks::trace_from(const Sample& s, const Steps& steps, const Iteration& iteration) {
  take(second_, s);
  steps_ = steps;
  iteration_ = iteration;
  trace_.start(steps_.regs, steps_.words);
  stage_ = Stage::kTracing;
}

std::optional<IdleTicks::Proof> IdleTicks::at_sleep(const Sample& s) {
  switch (stage_) {
    case Stage::kNone:
      if (after_run_) {
        after_run_ = false;  // no trace of its tick could succeed
        at_run_end(s);
        return std::nullopt;
      }
      if (kept_.valid && kept_.pc == s.pc) {
        from_kept_ = true;
        trace_from(s, kept_.steps, kept_.iteration);
        return std::nullopt;
      }
      if (wait_ > 0) {
        --wait_;
        return std::nullopt;
      }
      take(first_, s);
      stage_ = Stage::kFirst;
      return std::nullopt;
    case Stage::kFirst: {
      Steps steps;
      if (!steps_since(first_, s, steps, disturbed_, false)) {
        take(first_, s);  // this sleep may begin a repeating run
        return std::nullopt;
      }
      from_kept_ = false;
      trace_from(s, steps, between(first_, s));
      return std::nullopt;
    }
    case Stage::kTracing: {
      if (step_trace_ && !run_end_disturbed_ && s.pc == second_.sample.pc &&
          s.cycles - second_.sample.cycles < iteration_.cycles) {
        return std::nullopt;  // a tick inside the traced step
      }
      Steps again;
      const bool same_iteration =
          steps_since(second_, s, again, step_trace_ ? run_end_disturbed_ : disturbed_, step_trace_) &&
          again == steps_ && between(second_, s) == iteration_ && stores_are_refreshes(iteration_);
      // The trace must end with the steps the state shows: nothing moved that it did not follow.
      if (!same_iteration || !trace_.ok() || trace_.reg_steps() != steps_.regs || trace_.word_steps() != steps_.words) {
        if (step_trace_) {
          // Not a step that repeats: later runs' ends wait longer to try again.
          step_trace_ = false;
          step_patience_ = step_patience_ < kMaxPatience ? step_patience_ * 2 : kMaxPatience;
          step_wait_ = step_patience_;
          stage_ = Stage::kNone;
          return std::nullopt;
        }
        if (from_kept_ && kept_.pc == s.pc) {
          // Often the wait ended, and this sleep begins the next one: try
          // the kept proof once more from here, then prove afresh.
          from_kept_ = false;
          trace_from(s, kept_.steps, kept_.iteration);
          return std::nullopt;
        }
        kept_.valid = false;
        restart();
        return std::nullopt;
      }
      stage_ = Stage::kNone;
      ++proofs_;
      if (step_trace_) {
        step_trace_ = false;
        step_patience_ = 1;
      } else {
        patience_ = 1;
        kept_ = Kept{true, s.pc, steps_, iteration_};
      }
      repeats_ = trace_.repeats();
      return Proof{repeats_,
                   iteration_.cycles,
                   iteration_.sleep,
                   iteration_.instructions,
                   iteration_.exceptions,
                   iteration_.sleeps_without_debug,
                   iteration_.refreshes != 0,
                   last_refresh_at_ - second_.sample.cycles};
    }
  }
  return std::nullopt;
}

void IdleTicks::block(std::uint32_t address, std::uint32_t size) {
  if (!trace_.ok()) return;  // failed already: the sleep that ends it says so
  static constexpr int kIds[TickTrace::kRegs] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,
                                                 UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,  UC_ARM_REG_R7,
                                                 UC_ARM_REG_R8,  UC_ARM_REG_R9, UC_ARM_REG_R10, UC_ARM_REG_R11,
                                                 UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR};
  TickTrace::Regs regs{};
  cpu_.read_batch(kIds, regs.data());
  trace_.block(address, size, regs);
}

void IdleTicks::exception_entered() {
  if (tracing() && trace_.ok()) trace_.exception_entered(cpu_.reg(UC_ARM_REG_SP));
}

void IdleTicks::advance(std::uint64_t iterations) {
  for (std::size_t i = 0; i < kMovable; ++i) {
    const std::int32_t step = steps_.regs[trace_reg(i)];
    if (step == 0) continue;
    cpu_.set_reg(kStateIds[i],
                 cpu_.reg(kStateIds[i]) + static_cast<std::uint32_t>(step) * static_cast<std::uint32_t>(iterations));
  }
  for (const TickTrace::Word& w : steps_.words) {
    std::uint32_t v = 0;
    std::memcpy(&v, &memory_.ram[w.address - kRamBase], 4);
    v += static_cast<std::uint32_t>(w.step) * static_cast<std::uint32_t>(iterations);
    std::memcpy(&memory_.ram[w.address - kRamBase], &v, 4);
  }
  stage_ = Stage::kNone;
  after_run_ = iterations == repeats_;
}

}  // namespace quillon::sim
