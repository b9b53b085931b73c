// Proves that a sleep woken by the tick comes back, tick after tick, to the
// same state but for counters that move by the same step each time (the
// tick handler's millisecond count, a register holding the time waited), and
// for how many more ticks it keeps doing so; the board then moves time, the
// registers and RAM over those ticks at once. Three sleeps at the same WFI:
// the first two give the steps, the iteration between the second and the
// third is traced (TickTrace) and must repeat the first exactly: the same
// cycles, instructions, sleep, one exception, no register access, no event.
// A proof is kept: the next sleep at its WFI (the same wait called again)
// takes its steps and iteration as the ones to check, so two sleeps prove it.
// A wait made of steps (a pause slept in 10 ms waits, polling the console and
// refreshing the watchdog between them) is proven a step at a time the same
// way: the sleeps after two runs skipped to their end give the steps, and the
// whole next step is traced, every tick and the code between the waits, to
// repeat them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/cpu.h"
#include "core/memory_map.h"
#include "core/sim_time.h"
#include "core/tick_trace.h"

namespace quillon::sim {

class IdleTicks {
 public:
  // What the board counts, sampled as the core goes to sleep.
  struct Sample {
    std::uint32_t pc = 0;
    Cycles cycles{};
    Cycles to_tick{};  // until SysTick next counts to zero
    Cycles sleep{};
    std::uint64_t instructions = 0, exceptions = 0, sleeps_without_debug = 0;
    std::uint64_t reports = 0;  // problems, console bytes: none may come in an iteration
    std::uint32_t ram_from = 0, ram_to = 0;
    bool pending = false;  // an exception is pending already
  };
  // The iteration every proven one repeats.
  struct Proof {
    std::uint64_t repeats = 0;  // iterations after the current one proven to repeat it
    Cycles period{}, sleep{};
    std::uint64_t instructions = 0, exceptions = 0, sleeps_without_debug = 0;
    bool refreshes = false;   // each iteration refreshes the watchdog, last at
    Cycles refresh_offset{};  // this far into it
  };

  IdleTicks(Cpu& cpu, Memory& memory) : cpu_(cpu), memory_(memory), trace_(memory) {}

  // The core goes to sleep at the WFI at s.pc.
  std::optional<Proof> at_sleep(const Sample& s);
  bool tracing() const { return stage_ == Stage::kTracing; }
  // A block about to run (while tracing).
  void block(std::uint32_t address, std::uint32_t size);
  void exception_entered();
  void exception_returned() {
    if (tracing()) trace_.exception_returned();
  }
  // The iteration did what a skip would not repeat.
  void disturb() { disturbed_ = run_end_disturbed_ = true; }
  // The firmware wrote the watchdog's reload key at `at`: no idle tick, but a
  // step of a wait may repeat it (the last refresh of the skipped steps is
  // made again when they are skipped).
  void watchdog_refreshed(Cycles at) {
    disturbed_ = true;
    ++refreshes_;
    last_refresh_at_ = at;
  }
  // Moves the moving registers and RAM words `iterations` steps on; the next
  // sleep starts a new proof (the one after it, when all the proof's repeats
  // were skipped: the iteration between leaves the run).
  void advance(std::uint64_t iterations);
  std::uint64_t proofs() const { return proofs_; }

 private:
  enum class Stage { kNone, kFirst, kTracing };
  static constexpr std::size_t kMaxWords = 8;
  static constexpr std::uint32_t kMaxPatience = 1024;
  struct Snapshot {
    Sample sample;
    std::uint64_t refreshes = 0;
    Cpu::State regs{};
    std::vector<std::uint8_t> ram;
  };
  struct Steps {
    TickTrace::Steps regs{};
    std::vector<TickTrace::Word> words;
    friend bool operator==(const Steps&, const Steps&) = default;
  };
  // What one iteration adds to the counters.
  struct Iteration {
    Cycles cycles{}, sleep{};
    std::uint64_t instructions = 0, exceptions = 0, sleeps_without_debug = 0, refreshes = 0;
    friend bool operator==(const Iteration&, const Iteration&) = default;
  };
  Iteration between(const Snapshot& a, const Sample& b) const {
    return Iteration{b.cycles - a.sample.cycles,
                     b.sleep - a.sample.sleep,
                     b.instructions - a.sample.instructions,
                     b.exceptions - a.sample.exceptions,
                     b.sleeps_without_debug - a.sample.sleeps_without_debug,
                     refreshes_ - a.refreshes};
  }
  // The last proof, taken as what the next sleep at its WFI repeats.
  struct Kept {
    bool valid = false;
    std::uint32_t pc = 0;
    Steps steps;
    Iteration iteration;
  };
  // Traces from this sleep on, expecting `steps` and `iteration`.
  void trace_from(const Sample& s, const Steps& steps, const Iteration& iteration);
  void take(Snapshot& into, const Sample& s);
  // The steps from `before` to now, over one tick or (`ticks`) several; false
  // if anything else changed or `disturbed`.
  bool steps_since(const Snapshot& before, const Sample& s, Steps& steps, bool disturbed, bool ticks) const;
  // At the sleep after a run skipped to its end: the step proof's turn.
  void at_run_end(const Sample& s);
  // The traced iteration's device stores are its refreshes of the watchdog.
  bool stores_are_refreshes(const Iteration& iteration) const;
  // A failed proof: the next ones start later, as the code is busy.
  void restart();

  Cpu& cpu_;
  Memory& memory_;
  TickTrace trace_;
  Stage stage_ = Stage::kNone;
  Snapshot first_, second_;
  Steps steps_;
  Iteration iteration_;  // the one the traced iteration must repeat
  Kept kept_;
  bool from_kept_ = false;     // the trace checks the kept proof
  std::uint64_t repeats_ = 0;  // of the last proof
  bool after_run_ = false;     // all its repeats were skipped: the next iteration leaves the run
  bool disturbed_ = false;
  // Step proofs: the sleep after the last run, and whether anything but a
  // watchdog refresh disturbed the time since; the trace in progress spans a
  // whole step.
  Snapshot run_end_;
  bool run_end_valid_ = false, run_end_disturbed_ = false;
  bool step_trace_ = false;
  std::uint32_t step_patience_ = 1, step_wait_ = 0;
  std::uint64_t refreshes_ = 0;
  Cycles last_refresh_at_{};
  std::uint32_t patience_ = 1, wait_ = 0;  // sleeps to let pass after a failed proof
  std::uint64_t proofs_ = 0;
};

}  // namespace quillon::sim
