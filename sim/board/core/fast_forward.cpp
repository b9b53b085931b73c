#include "core/fast_forward.h"

#include <algorithm>
#include <cstring>

namespace quillon::sim {

void FastForward::start(std::uint32_t address) {
  head_ = address;
  since_visit_ = 0;
  stage_ = Stage::kFresh;
  failures_ = 0;
}

void FastForward::give_up() {
  remember_head(head_, false);  // it failed here: back to patience
  head_ = kNoHead;
  since_visit_ = 0;
  patience_ = std::min(patience_ * 2, kMaxPatience);  // busy code: look less often
}

void FastForward::snapshot(Cycles cycles) {
  cpu_.capture_loop_state(regs_);
  ram_.assign(memory_.ram.begin() + ram_from_, memory_.ram.begin() + ram_to_);
  snapshot_cycles_ = cycles;
  reads_.clear();
  previous_reads_.clear();
  disturbed_ = false;
  stage_ = Stage::kSnapshot;
}

bool FastForward::same_state() const {
  cpu_.capture_loop_state(probe_);
  return probe_ == regs_ && ram_.size() == ram_to_ - ram_from_ &&
         std::memcmp(ram_.data(), memory_.ram.data() + ram_from_, ram_.size()) == 0;
}

bool FastForward::reads_hold() const {
  if (!peek_) return false;
  for (const Read& r : reads_) {
    const std::optional<std::uint32_t> now = peek_(r.address, r.size);
    if (!now || *now != r.value) return false;
  }
  return true;
}

bool FastForward::proven_again(Cycles cycles) {
  // The iteration after a proof (after the jump, if time jumped) often meets
  // the device event the jump stopped short of. If it came back to the
  // proof's state in as many cycles and the registers it read still read the
  // same, that event changed nothing the loop sees: proven again at once.
  const bool again =
      !disturbed_ && !reads_.empty() && cycles - snapshot_cycles_ == previous_period_ && same_state() && reads_hold();
  snapshot_cycles_ = cycles;
  reads_.clear();
  disturbed_ = false;
  return again;
}

Cycles FastForward::visit(Cycles cycles) {
  since_visit_ = 0;
  if (stage_ == Stage::kProven) {
    if (proven_again(cycles)) {
      ++poll_hits_;
      return previous_period_;
    }
    stage_ = Stage::kFresh;
  }
  if (stage_ == Stage::kArmed || (stage_ == Stage::kArmedOnce && disturbed_)) {
    // The first visit since the head was chosen, or one after a disturbed
    // pass: only an iteration from here to the next visit without a
    // disturbance is worth a snapshot.
    stage_ = Stage::kArmedOnce;
    disturbed_ = false;
    return Cycles{};
  }
  if (stage_ == Stage::kFresh || stage_ == Stage::kArmedOnce || disturbed_) {
    snapshot(cycles);
    return Cycles{};
  }
  if (!same_state()) {
    if (++failures_ > kMaxFailures) {
      give_up();
    } else {
      snapshot(cycles);
    }
    return Cycles{};
  }
  Cycles period = cycles - snapshot_cycles_;
  snapshot_cycles_ = cycles;
  if (period == Cycles{}) return Cycles{};
  if (reads_.empty()) {
    ++idle_hits_;
    last_idle_ = true;
  } else if ((stage_ == Stage::kSteady && reads_ == previous_reads_ && period == previous_period_) || reads_hold()) {
    ++poll_hits_;
    last_idle_ = false;
  } else {
    // Same state, reads seen once: one more identical iteration proves the poll.
    previous_reads_.swap(reads_);
    reads_.clear();
    previous_period_ = period;
    stage_ = Stage::kSteady;
    return Cycles{};
  }
  // Proven. The caller jumps; a poll keeps its snapshot for the iteration
  // after, an idle loop is looked at again a little later.
  remember_head(head_, true);
  patience_ = kMinPatience;
  if (last_idle_) {
    head_ = kNoHead;
  } else {
    stage_ = Stage::kProven;
    previous_period_ = period;
    reads_.clear();
    disturbed_ = false;
  }
  return period;
}

}  // namespace quillon::sim
